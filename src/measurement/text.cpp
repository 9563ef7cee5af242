#include "measurement/text.h"

#include <mutex>

namespace {

// std::localtime fills one buffer for the whole process.
std::mutex s_localtimeMutex;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void appendWithSeparator(std::string& out, const char* begin, const char* end, char separator) {
  const std::size_t at = out.size();
  out.append(begin, end);
  for (std::size_t i = at; i < out.size(); ++i)
    if (out[i] == '.') out[i] = separator;
}

}  // namespace

std::string_view lineBreakOf(std::string_view text) {
  const std::size_t i = text.find_first_of("\r\n");
  if (i == std::string_view::npos || text[i] == '\n') return "\n";
  return i + 1 < text.size() && text[i + 1] == '\n' ? "\r\n" : "\r";
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::size_t utf8Length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

std::optional<double> shortestFromText(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

void appendShortest(std::string& out, double value, char decimalSeparator) {
  char buf[32];
  appendWithSeparator(out, buf, std::to_chars(buf, buf + sizeof buf, value).ptr, decimalSeparator);
}

void appendShortest(std::string& out, double value, char decimalSeparator,
                    std::chars_format format) {
  // Wide enough for any double in fixed notation: the smallest takes 327 characters.
  char buf[336];
  appendWithSeparator(out, buf, std::to_chars(buf, buf + sizeof buf, value, format).ptr,
                      decimalSeparator);
}

void appendIsoDateTime(std::string& out, int year, int month, int day, int hour, int minute,
                       int second) {
  appendInt(out, year, 4);
  const int rest[] = {month, day, hour, minute, second};
  for (int i = 0; i < 5; ++i) {
    out += "--T::"[i];
    appendInt(out, rest[i], 2);
  }
}

void appendIsoDateTime(std::string& out, std::chrono::local_seconds time) {
  using namespace std::chrono;
  const local_days day = floor<days>(time);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> clock(time - day);
  appendIsoDateTime(out, static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                    static_cast<int>(unsigned(ymd.day())), static_cast<int>(clock.hours().count()),
                    static_cast<int>(clock.minutes().count()),
                    static_cast<int>(clock.seconds().count()));
}

void appendUtcOffset(std::string& out, std::chrono::minutes offset) {
  const auto m = offset.count();
  const auto magnitude = m < 0 ? -m : m;
  out += m < 0 ? '-' : '+';
  appendInt(out, magnitude / 60, 2);
  out += ':';
  appendInt(out, magnitude % 60, 2);
}

// The local date and clock of second `t` ("2026-12-22T09:15:03") and its UTC offset ("+03:00").
void localSecond(std::time_t t, std::string& clock, std::string& offset) {
  using std::chrono::floor;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  std::tm tm{};
  bool known = false;
  {
    const std::lock_guard<std::mutex> lock(s_localtimeMutex);
    if (const std::tm* local = std::localtime(&t)) {
      tm = *local;
      known = true;
    }
  }
  if (!known) {
    // Beyond what the C library converts: UTC, said so by its offset.
    const std::chrono::year_month_day day{floor<std::chrono::days>(system_clock::from_time_t(t))};
    tm.tm_year = static_cast<int>(day.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
    const auto inDay = t - system_clock::to_time_t(std::chrono::sys_days{day});
    tm.tm_hour = static_cast<int>(inDay / 3600);
    tm.tm_min = static_cast<int>(inDay / 60 % 60);
    tm.tm_sec = static_cast<int>(inDay % 60);
  }
  // The offset is what the local clock reads beyond UTC.
  const std::chrono::sys_days day =
      std::chrono::year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday;
  const std::chrono::sys_seconds asUtc =
      day + std::chrono::hours{tm.tm_hour} + std::chrono::minutes{tm.tm_min} + seconds{tm.tm_sec};
  clock.clear();
  appendIsoDateTime(clock, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec);
  offset.clear();
  appendUtcOffset(offset, std::chrono::duration_cast<std::chrono::minutes>(
                              asUtc - std::chrono::sys_seconds{seconds{t}}));
}

void appendLocalTime(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto second = floor<seconds>(time);
  std::string clock, offset;
  localSecond(system_clock::to_time_t(second), clock, offset);
  out += clock;
  out += '.';
  appendInt(out, (floor<milliseconds>(time) - second).count(), 3);
  out += offset;
}

std::string withoutMnemonics(std::string_view caption) {
  std::string out;
  out.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    // A UTF-8 sequence never holds the byte '&', so the character after a mark is copied whole.
    if (caption[i] == '&' && ++i == caption.size()) break;
    out += caption[i];
  }
  return out;
}
