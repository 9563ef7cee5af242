#include "config/calibrationsection.h"

#include <charconv>
#include <cstring>

#include "config/profile.h"
#include "measurement/numbers.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// The section name of a header line ("[name]" after blanks), or nothing for any other line.
std::optional<std::string_view> headerName(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size() || line[i] != '[') return std::nullopt;
  std::string_view name = line.substr(i + 1);
  name = name.substr(0, name.find(']'));
  while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  return name;
}

// Where the first section `name` lies: from its header's first byte to the next header's
// first byte (or the end). CRLF, CR and LF all end a line, as the profile reader has it.
std::optional<std::pair<size_t, size_t>> sectionSpan(std::string_view text, std::string_view name) {
  size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::optional<size_t> begin;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const auto header = headerName(text.substr(pos, end - pos));
    if (header) {
      if (begin) return std::make_pair(*begin, pos);
      if (sameName(*header, name)) begin = pos;
    }
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    pos = end + 1;
  }
  if (begin) return std::make_pair(*begin, text.size());
  return std::nullopt;
}

std::string lineBreakOf(std::string_view text) {
  const size_t i = text.find_first_of("\r\n");
  if (i == std::string_view::npos || text[i] == '\n') return "\n";
  return i + 1 < text.size() && text[i + 1] == '\n' ? "\r\n" : "\r";
}

template <typename T>
std::string intText(T v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

template <typename T>
std::optional<T> wholeNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  T v{};
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc{} || ptr != text->data() + text->size()) return std::nullopt;
  return v;
}

std::optional<double> number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const char* first = text->data();
  const char* last = first + text->size();
  if (*first == '+') return std::nullopt;  // what shortestText never writes
  double v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc{} || ptr != last) return std::nullopt;
  return v;
}

bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// YYYY-MM-DDTHH:MM:SS followed by Z or an offset ±HH:MM.
bool isoTime(std::string_view s) {
  if (!(digits(s, 0, 4) && s.size() > 19 && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' &&
        digits(s, 8, 2) && s[10] == 'T' && digits(s, 11, 2) && s[13] == ':' && digits(s, 14, 2) &&
        s[16] == ':' && digits(s, 17, 2)))
    return false;
  const std::string_view zone = s.substr(19);
  if (zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) &&
         zone[3] == ':' && digits(zone, 4, 2);
}

constexpr const char* kCoefficientKeys[4] = {"a", "b", "c", "d"};

}  // namespace

std::string calibrationSectionName(int channel) {
  if (channel < 0 || channel > 2) return {};
  return std::string("calibration_") + "xyz"[channel];
}

void writeCalibrationSection(std::string& iniText, int channel, const StoredCalibration& stored) {
  const std::string name = calibrationSectionName(channel);
  if (name.empty()) return;
  const std::string eol = lineBreakOf(iniText);
  // The section alone, by the profile writer, then put in place of the old one.
  std::string section = "[" + name + "]" + eol;
  auto put = [&](const std::string& key, const std::string& value) {
    profileWrite(section, name, key, value);
  };
  put("kind", intText(stored.kind));
  put("points", intText(stored.points.size()));
  for (size_t i = 0; i < stored.points.size(); ++i) {
    const CalibrationPoint& p = stored.points[i];
    const std::string n = intText(i + 1);
    put("reference" + n, shortestText(p.reference));
    put("reading" + n, shortestText(p.reading));
    put("sd" + n, shortestText(p.sd));
    put("samples" + n, intText(p.samples));
    put("used" + n, p.used ? "1" : "0");
    // Only where set: a section without drifting points has the bytes it always had.
    if (p.drifting) put("drift" + n, "1");
  }
  for (int i = 0; i < 4; ++i) put(kCoefficientKeys[i], shortestText(stored.coefficients[i]));
  put("time", stored.time);
  // Only where known: a section taken before the scale was kept has the bytes it always had.
  if (stored.scale && stored.scale->source != AxisScale::Source::Missing)
    put("scale", scaleText(*stored.scale));

  if (const auto span = sectionSpan(iniText, name)) {
    iniText.replace(span->first, span->second - span->first, section);
    return;
  }
  const size_t body = iniText.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  if (iniText.size() > body && iniText.back() != '\n' && iniText.back() != '\r') iniText += eol;
  iniText += section;
}

std::optional<StoredCalibration> readCalibrationSection(std::string_view iniText, int channel) {
  const std::string name = calibrationSectionName(channel);
  if (name.empty()) return std::nullopt;
  auto get = [&](const std::string& key) { return profileRead(iniText, name, key); };
  StoredCalibration s;
  const auto kind = wholeNumber<int>(get("kind"));
  const auto count = wholeNumber<int>(get("points"));
  if (!kind || *kind < 0 || *kind > 2 || !count || *count < 0 || *count > kMaxStoredPoints)
    return std::nullopt;
  s.kind = *kind;
  for (int i = 1; i <= *count; ++i) {
    const std::string n = intText(i);
    const auto reference = number(get("reference" + n));
    const auto reading = number(get("reading" + n));
    const auto sd = number(get("sd" + n));
    const auto samples = wholeNumber<uint64_t>(get("samples" + n));
    const auto used = wholeNumber<int>(get("used" + n));
    if (!reference || !reading || !sd || !samples || !used || (*used != 0 && *used != 1))
      return std::nullopt;
    // Sections written before the mark existed have none: no drift.
    const auto driftKey = get("drift" + n);
    const auto drift = driftKey ? wholeNumber<int>(driftKey) : std::optional<int>(0);
    if (!drift || (*drift != 0 && *drift != 1)) return std::nullopt;
    s.points.push_back({*reference, *reading, *sd, *samples, *used == 1, *drift == 1});
  }
  for (int i = 0; i < 4; ++i) {
    const auto v = number(get(kCoefficientKeys[i]));
    if (!v) return std::nullopt;
    s.coefficients[i] = *v;
  }
  auto time = get("time");
  if (!time || !isoTime(*time)) return std::nullopt;
  s.time = std::move(*time);
  if (const auto scale = get("scale")) {
    s.scale = scaleFromText(*scale);
    if (!s.scale) return std::nullopt;
  }
  return s;
}

std::string scaleText(const AxisScale& scale) {
  if (scale.source != AxisScale::Source::Node) return "sdl";
  return intText(scale.minimum) + ".." + intText(scale.maximum);
}

std::optional<AxisScale> scaleFromText(std::string_view text) {
  if (text == "sdl") return AxisScale{AxisScale::Source::Sdl};
  const size_t dots = text.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  const auto minimum = wholeNumber<int32_t>(std::string(text.substr(0, dots)));
  const auto maximum = wholeNumber<int32_t>(std::string(text.substr(dots + 2)));
  if (!minimum || !maximum || *minimum >= *maximum) return std::nullopt;
  return AxisScale{AxisScale::Source::Node, *minimum, *maximum};
}

bool settingsDifferFromStored(int kind, const std::array<double, 4>& settings,
                              const StoredCalibration& stored) {
  if (kind != stored.kind) return true;
  const int used = kind == 0 ? 4 : kind == 1 ? 2 : 3;
  for (int i = 0; i < used; ++i)
    if (formatFloat(settings[i], '.') != formatFloat(stored.coefficients[i], '.')) return true;
  return false;
}

std::string isoTimeText(std::chrono::sys_seconds utc, std::chrono::seconds utcOffset) {
  using namespace std::chrono;
  const auto local = utc + utcOffset;
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(local - day);
  const long long offset = utcOffset.count() / 60;
  const long long absOffset = offset < 0 ? -offset : offset;
  // Digits padded with zeros to `width`.
  auto padded = [](long long v, size_t width) {
    std::string d = intText(v);
    return std::string(d.size() < width ? width - d.size() : 0, '0') + d;
  };
  return padded(static_cast<int>(ymd.year()), 4) + "-" +
         padded(static_cast<unsigned>(ymd.month()), 2) + "-" +
         padded(static_cast<unsigned>(ymd.day()), 2) + "T" + padded(hms.hours().count(), 2) + ":" +
         padded(hms.minutes().count(), 2) + ":" + padded(hms.seconds().count(), 2) +
         (offset < 0 ? "-" : "+") + padded(absOffset / 60, 2) + ":" + padded(absOffset % 60, 2);
}
