#include "measurement/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(LineBreakOf, IsTheFirstBreakOfTheText) {
  const struct {
    const char* text;
    const char* eol;
  } cases[] = {
      {"a\r\nb\nc\r", "\r\n"},
      {"a\rb\r\nc", "\r"},
      {"a\nb\r\n", "\n"},
      {"no break at all", "\n"},
      {"", "\n"},
      {"ends in a CR\r", "\r"},
      {"\n\r", "\n"},  // LF then CR: two breaks, the first an LF
  };
  for (const auto& c : cases) EXPECT_EQ(lineBreakOf(c.text), c.eol) << c.text;
}

TEST(SameIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(sameIgnoringAsciiCase("Calibration_X", "cALIBRATION_x"));
  EXPECT_TRUE(sameIgnoringAsciiCase("", ""));
  EXPECT_FALSE(sameIgnoringAsciiCase("some", "some "));
  EXPECT_FALSE(sameIgnoringAsciiCase("[", "{"));                // 0x5B and 0x7B are no letters
  EXPECT_FALSE(sameIgnoringAsciiCase("\xD0\x90", "\xD0\xB0"));  // А and а stay apart
}

TEST(Utf8Length, TakesOnlyValidSequences) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "a\xD0", 1},
      {"two bytes", "\xD0\xAF!", 2},
      {"lowest three bytes", "\xE0\xA0\x80", 3},
      {"overlong three bytes", "\xE0\x9F\xBF", 0},
      {"last before the surrogates", "\xED\x9F\xBF", 3},
      {"surrogate", "\xED\xA0\x80", 0},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"overlong two bytes", "\xC1\xBF", 0},
      {"lone continuation byte", "\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"continuation missing",
       "\xE2\x82"
       "a",
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8Length(c.bytes), c.length) << c.name;
}

TEST(AppendShortest, ReadsBackInEveryNotation) {
  const double values[] = {23.5,
                           -0.0,
                           1e16,
                           1e-4,
                           123456789012345.6,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::max()};
  for (double v : values) {
    for (auto format :
         {std::chars_format::fixed, std::chars_format::scientific, std::chars_format::general}) {
      std::string text = "x=";
      appendShortest(text, v, ',', format);
      ASSERT_EQ(text.substr(0, 2), "x=");
      std::string point = text.substr(2);
      for (char& c : point) {
        EXPECT_NE(c, '.') << text;
        if (c == ',') c = '.';
      }
      double back = 1;
      const auto res = std::from_chars(point.data(), point.data() + point.size(), back, format);
      EXPECT_EQ(res.ptr, point.data() + point.size()) << text;
      EXPECT_EQ(back, v) << text;
    }
  }
  std::string text;
  appendShortest(text, 1e16, '.');
  EXPECT_EQ(text, "1e+16");  // to_chars' own choice: the shorter notation
}

TEST(IsoTime, DateClockAndOffset) {
  using namespace std::chrono;
  std::string text;
  appendIsoDateTime(text, local_days{2024y / 2 / 29} + 23h + 59min + 59s);
  appendUtcOffset(text, -(hours{5} + minutes{30}));
  EXPECT_EQ(text, "2024-02-29T23:59:59-05:30");
  text.clear();
  // A leap second as the C library's clock gives it.
  appendIsoDateTime(text, 2016, 12, 31, 23, 59, 60);
  appendUtcOffset(text, minutes{0});
  EXPECT_EQ(text, "2016-12-31T23:59:60+00:00");
  text.clear();
  appendIsoDateTime(text, local_days{year{812} / 1 / 2} + 3h);
  EXPECT_EQ(text, "0812-01-02T03:00:00");
}

TEST(AppendInt, PadsWithZerosInFront) {
  std::string text;
  appendInt(text, 7, 3);
  text += ' ';
  appendInt(text, 12345, 3);
  text += ' ';
  appendInt(text, std::numeric_limits<uint64_t>::max());
  text += ' ';
  appendInt(text, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(text, "007 12345 18446744073709551615 -9223372036854775808");
}

TEST(WithoutMnemonics, ShowsTheCaptionAsTheButtonDoes) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"датчик 1", "датчик 1"},
      {"ок&но", "окно"},
      {"a&&b", "a&b"},
      {"дверь&", "дверь"},
      {"&&&x", "&x"},
      {"&", ""},
      {"&&", "&"},
      {"&д&в", "дв"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutMnemonics(c.in), c.out) << c.in;
}

}  // namespace
