#pragma once

#include <charconv>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The small pieces of text that the settings file, the recording, the page and the endpoint
// write alike. Nothing here looks at the locale.

// A text's own line break: the first one it has ("\r\n", "\r" or "\n"), "\n" in a text without
// one. A file edited on another system keeps its breaks when lines are added.
std::string_view lineBreakOf(std::string_view text);

// `a` and `b` are the same but for the case of ASCII letters (names in INI files and HTTP).
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b);

// The text a button shows for its caption: each '&' marks the next character as its mnemonic
// and is not shown, "&&" shows one '&', and a final '&' nothing.
std::string withoutMnemonics(std::string_view caption);

// The length of the valid UTF-8 sequence at the start of `s`, or 0 where none starts there:
// overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
std::size_t utf8Length(std::string_view s);

// `value` in decimal, padded with zeros in front to at least `width` characters.
template <std::integral Int>
void appendInt(std::string& out, Int value, int width = 0) {
  char buf[24];
  char* const end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  for (auto n = end - buf; n < width; ++n) out += '0';
  out.append(buf, end);
}
template <std::integral Int>
std::string intText(Int value) {
  std::string out;
  appendInt(out, value);
  return out;
}
// The whole of `text` as a decimal integer ("-12"; no '+', blank or anything after it).
template <std::integral Int>
std::optional<Int> wholeFromText(std::string_view text) {
  Int v{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The shortest text that reads back to the same double, with `decimalSeparator` in place of the
// point: std::to_chars' own choice of plain or exponent notation ("23.5", "1e+16"), or the
// notation `format` asks for.
void appendShortest(std::string& out, double value, char decimalSeparator);
void appendShortest(std::string& out, double value, char decimalSeparator,
                    std::chars_format format);
// The whole of `text` as a number in the form appendShortest writes with a point (no '+', blank
// or anything after it).
std::optional<double> shortestFromText(std::string_view text);

// A local date and clock time as ISO 8601: "2026-12-22T09:15:03". The fields as a calendar
// gives them (std::tm's leap second 60 stays 60).
void appendIsoDateTime(std::string& out, int year, int month, int day, int hour, int minute,
                       int second);
void appendIsoDateTime(std::string& out, std::chrono::local_seconds time);
// A clock's offset from UTC, whole minutes, as ISO 8601 has it after a time: "+03:00", "-05:30".
void appendUtcOffset(std::string& out, std::chrono::minutes offset);

// The local date and clock of second `t` ("2026-12-22T09:15:03") and its UTC offset ("+03:00");
// UTC, said so by its offset, beyond what the C library converts. Any thread.
void localSecond(std::time_t t, std::string& clock, std::string& offset);
// `time` in local time as ISO 8601 with milliseconds and the UTC offset:
// "2026-12-22T09:15:03.250+03:00".
void appendLocalTime(std::string& out, std::chrono::system_clock::time_point time);
