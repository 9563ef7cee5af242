#include "config/calibrationsection.h"

#include "config/profile.h"
#include "measurement/numbers.h"
#include "measurement/text.h"

namespace {

template <typename T>
std::optional<T> wholeNumber(const std::optional<std::string>& text) {
  return text ? wholeFromText<T>(*text) : std::nullopt;
}

std::optional<double> number(const std::optional<std::string>& text) {
  return text ? shortestFromText(*text) : std::nullopt;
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
  const std::string eol(lineBreakOf(iniText));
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
  profilePutSection(iniText, name, section);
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
  const auto minimum = wholeFromText<int32_t>(text.substr(0, dots));
  const auto maximum = wholeFromText<int32_t>(text.substr(dots + 2));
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
  std::string text;
  appendIsoDateTime(text, local_seconds((utc + utcOffset).time_since_epoch()));
  appendUtcOffset(text, duration_cast<minutes>(utcOffset));
  return text;
}
