#include "measurement/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "measurement/fpfault.h"

namespace {

constexpr long double kTwo63 = 0x1p63L;

std::optional<FpFaultKind> faultOf(auto&& call) {
  try {
    call();
  } catch (const FpFault& f) {
    return f.kind();
  }
  return std::nullopt;
}

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// --- Rounding ---

struct RoundRow {
  const char* name;
  long double value;
  std::optional<int64_t> expected;  // nothing: FpFault(Invalid)
};

TEST(RoundToInt64, NearestTiesToEvenAndRangeLimit) {
  const RoundRow rows[] = {
      {"2.5 to even 2", 2.5L, 2},
      {"3.5 to even 4", 3.5L, 4},
      {"-2.5 to even -2", -2.5L, -2},
      {"-3.5 to even -4", -3.5L, -4},
      {"0.5 to 0", 0.5L, 0},
      {"just above a tie", 2.5L + 0x1p-62L, 3},
      {"just below a tie", 2.5L - 0x1p-62L, 2},
      {"largest int64", kTwo63 - 1, std::numeric_limits<int64_t>::max()},
      {"tie below 2^63 rounds to 2^63", kTwo63 - 0.5L, std::nullopt},
      {"2^63", kTwo63, std::nullopt},
      {"-2^63", -kTwo63, std::numeric_limits<int64_t>::min()},
      {"-2^63-1", -kTwo63 - 1, std::nullopt},
      {"NaN", std::numeric_limits<long double>::quiet_NaN(), std::nullopt},
      {"infinity", std::numeric_limits<long double>::infinity(), std::nullopt},
  };
  for (const RoundRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.expected) {
      EXPECT_EQ(roundToInt64(row.value), *row.expected);
    } else {
      EXPECT_EQ(faultOf([&] { roundToInt64(row.value); }), FpFaultKind::Invalid);
    }
  }
}

TEST(RoundToInt64, DoubleOverload) {
  EXPECT_EQ(roundToInt64(2.5), 2);
  EXPECT_EQ(roundToInt64(-3.5), -4);
  EXPECT_EQ(roundToInt64(0x1.fffffffffffffp62), int64_t{0x7ffffffffffffc00});
  EXPECT_EQ(faultOf([] { roundToInt64(0x1p63); }), FpFaultKind::Invalid);
}

TEST(RoundToInt64, StaleInvalidFlagIsNoFault) {
  std::feraiseexcept(FE_INVALID);
  EXPECT_EQ(roundToInt64(7.0L), 7);
}

// --- Number text ---

struct TextRow {
  const char* name;
  long double value;
  char separator;
  const char* expected;
};

TEST(FormatFloat, GeneralFormat) {
  const TextRow rows[] = {
      {"zero", 0.0L, '.', "0"},
      {"negative zero", -0.0L, ',', "0"},
      {"whole number without separator", 24.0L, ',', "24"},
      {"comma separator", 23.5L, ',', "23,5"},
      {"negative", -7.25L, '.', "-7.25"},
      {"15 digits of a third", 1.0L / 3, '.', "0.333333333333333"},
      {"15th digit rounds up", 2.0L / 3, '.', "0.666666666666667"},
      {"0.0001 stays plain", 0.0001L, '.', "0.0001"},
      {"-0.0001 stays plain", -0.0001L, '.', "-0.0001"},
      {"rounds up into plain 0.0001", 0.00009999999999999999L, '.', "0.0001"},
      {"below 0.0001 after rounding", 9.999999999999994e-5L, '.', "9.99999999999999E-5"},
      {"1E-5", 0.00001L, '.', "1E-5"},
      {"2.5E-7", 2.5e-7L, '.', "2.5E-7"},
      {"exponent notation with comma", 2.5e-7L, ',', "2,5E-7"},
      {"999999999999999.4 stays plain", 999999999999999.4L, '.', "999999999999999"},
      {"999999999999999.5 rounds to 1E15", 999999999999999.5L, '.', "1E15"},
      {"1E15", 1e15L, '.', "1E15"},
      {"1E14 is plain", 1e14L, '.', "100000000000000"},
      {"1.5E300", 1.5e300L, '.', "1.5E300"},
      {"large cut to 15 digits", 123456789012345678.0L, '.', "1.23456789012346E17"},
      {"extended third", 1.0L / 3.0L, ',', "0,333333333333333"},
      {"extended tenth", 0.1L, '.', "0.1"},
      {"largest extended", LDBL_MAX, '.', "1.18973149535723E4932"},
      {"smallest extended denormal", LDBL_TRUE_MIN, '.', "3.64519953188247E-4951"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(formatFloat(row.value, row.separator), row.expected);
  }
}

TEST(FormatFloat, DoubleValues) {
  EXPECT_EQ(formatFloat(0.1, '.'), "0.1");
  EXPECT_EQ(formatFloat(-0.0, '.'), "0");
  EXPECT_EQ(formatFloat(0x1p-1074, '.'), "4.94065645841247E-324");
  EXPECT_EQ(formatFloat(0x1p-1030, ','), "8,69169475979376E-311");
  EXPECT_EQ(formatFloat(DBL_MAX, ','), "1,79769313486232E308");
  EXPECT_EQ(formatFloat(-DBL_MAX, '.'), "-1.79769313486232E308");
  EXPECT_EQ(formatFloat(-7.3, ','), "-7,3");
}

// Rounding once to 15 digits would round these down: their 16th to 19th digits are 4, 9, 9
// and at least 5, so the 18-digit rounding carries first.
TEST(FormatFloat, RoundsTo18DigitsThenTo15) {
  // 2.500000000002084998840...
  EXPECT_EQ(formatFloat(0x1.4000000001257p+1, '.'), "2.50000000000209");
  // 1000.000000000504996933...
  EXPECT_EQ(formatFloat(0x1.f40000000115ap+9, '.'), "1000.00000000051");
  // 0.300000000000125499610...
  EXPECT_EQ(formatFloat(0x1.3333333333c08p-2, ','), "0,300000000000126");
  // 2.50000000000208|49 (no carry from the 18th digit) still rounds down.
  EXPECT_EQ(formatFloat(2.5000000000020849L, '.'), "2.50000000000208");
}

TEST(DecimalDigits18, TiesToEven) {
  // 19-digit integers, exact in the extended format, that lie half-way at 18 digits.
  EXPECT_EQ(decimalDigits18(1000000000000000005.0L).digits, 100000000000000000u);
  EXPECT_EQ(decimalDigits18(1000000000000000015.0L).digits, 100000000000000002u);
  const DecimalDigits carry = decimalDigits18(9999999999999999995.0L);
  EXPECT_EQ(carry.digits, 100000000000000000u);
  EXPECT_EQ(carry.exponent, 19);
}

// The standard library's double conversion is exact; ours must agree on every digit.
TEST(DecimalDigits18, AgreesWithToCharsOnRandomDoubles) {
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value) || value == 0) continue;
    char expected[40];
    *std::to_chars(expected, expected + sizeof expected, std::fabs(value),
                   std::chars_format::scientific, 17)
         .ptr = '\0';
    const DecimalDigits d = decimalDigits18(value);
    char actual[40];
    char* p = std::to_chars(actual, actual + sizeof actual, d.digits).ptr;
    std::string text(actual, p);
    text.insert(1, ".");
    text += d.exponent < 0 ? "e-" : "e+";
    const int e = std::abs(d.exponent);
    if (e < 10) text += '0';
    text += std::to_string(e);
    ASSERT_EQ(text, expected) << std::hexfloat << value;
    ASSERT_EQ(d.negative, value < 0);
  }
}

// --- Value texts ---

TEST(ValueText, RoundsTheExactTenfoldToEven) {
  const struct {
    double t;
    const char* comma;
    const char* point;
  } rows[] = {
      {0.25, "0,2", "0.2"},     // 2.5 to even 2
      {0.75, "0,8", "0.8"},     // 7.5 to even 8
      {0.35, "0,3", "0.3"},     // stored just below 0.35
      {0.45, "0,5", "0.5"},     // stored just above 0.45
      {1.05, "1,1", "1.1"},     // a double product would tie and give 1
      {0.05, "0,1", "0.1"},     // a double product would tie and give 0
      {150.0, "150", "150"},    // whole: no separator
      {-7.3, "-7,3", "-7.3"},   //
      {23.5, "23,5", "23.5"},   //
      {-0.04, "0", "0"},        // rounds to zero
      {-0.25, "-0,2", "-0.2"},  // -2.5 to even -2
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.t);
    EXPECT_EQ(valueText(row.t, ','), row.comma);
    EXPECT_EQ(valueText(row.t, '.'), row.point);
  }
}

TEST(ValueText, TenfoldBeyondInt64IsInvalid) {
  EXPECT_EQ(valueText(9.2e17, '.'), "9.2E17");
  EXPECT_EQ(faultOf([] { valueText(9.3e17, '.'); }), FpFaultKind::Invalid);
  EXPECT_EQ(faultOf([] { valueText(std::nan(""), '.'); }), FpFaultKind::Invalid);
}

// --- Reading integers and booleans ---

TEST(ParseInt, Encodings) {
  const struct {
    const char* text;
    std::optional<int32_t> expected;
  } rows[] = {
      {"100", 100},
      {"-16", -16},
      {"+7", 7},
      {"   12", 12},
      {"00012", 12},
      {"0x64", 100},
      {"0X64", 100},
      {"$64", 100},
      {"x64", 100},
      {"X64", 100},
      {"$aBc", 0xabc},
      {"-$10", -16},
      {"+$10", 16},
      {"$FFFFFFFF", -1},
      {"$0000000000FFFFFFFF", -1},  // leading zeros are not counted
      {"$80000000", std::numeric_limits<int32_t>::min()},
      {"$7FFFFFFF", std::numeric_limits<int32_t>::max()},
      {"$100000000", std::nullopt},  // nine digits
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"2147483648", std::nullopt},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"150ms", std::nullopt},
      {"12 ", std::nullopt},  // nothing after the digits, not even a blank
      {"1 2", std::nullopt},
      {"- 5", std::nullopt},
      {"$-10", std::nullopt},
      {"0x1g", std::nullopt},
      {"12.0", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"0", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseInt(row.text), row.expected);
  }
}

TEST(ParseBool, NonZeroIntegerIsTrue) {
  EXPECT_EQ(parseBool("1"), true);
  EXPECT_EQ(parseBool("2"), true);
  EXPECT_EQ(parseBool("-1"), true);
  EXPECT_EQ(parseBool("$10"), true);
  EXPECT_EQ(parseBool("0"), false);
  EXPECT_EQ(parseBool("$0"), false);
  EXPECT_EQ(parseBool("yes"), std::nullopt);
  EXPECT_EQ(parseBool("true"), std::nullopt);
  EXPECT_EQ(parseBool(""), std::nullopt);
}

// --- Reading floats ---

struct FloatRow {
  const char* text;
  char separator;
  std::optional<double> expected;
};

TEST(ParseFloat, Syntax) {
  const FloatRow rows[] = {
      {"1.5", '.', 1.5},
      {"1,5", ',', 1.5},
      {"1,5", '.', std::nullopt},  // the other separator
      {"1.5", ',', std::nullopt},
      {"1,000", '.', std::nullopt},  // no thousands separator
      {"1.000,5", ',', std::nullopt},
      {"3", ',', 3.0},  // whole numbers read the same under both
      {"3", '.', 3.0},
      {"  -1.5  ", '.', -1.5},
      {"+.5", '.', 0.5},
      {"-,25", ',', -0.25},
      {"5.", '.', 5.0},
      {".", '.', 0.0},  // a lone separator
      {",", ',', 0.0},
      {".e5", '.', 0.0},
      {"1.5.2", '.', std::nullopt},
      {"1e5", '.', 1e5},
      {"1E-5", '.', 1e-5},
      {"2,5e+3", ',', 2500.0},
      {"1E5  ", '.', 1e5},
      {"1e", '.', std::nullopt},  // an exponent letter needs digits
      {"1e+", '.', std::nullopt},
      {"e5", '.', std::nullopt},
      {"1 e5", '.', std::nullopt},
      {"1e5x", '.', std::nullopt},
      {"1.5ms", '.', std::nullopt},
      {"0x10", '.', std::nullopt},
      {"inf", '.', std::nullopt},
      {"nan", '.', std::nullopt},
      {"", '.', std::nullopt},
      {"   ", '.', std::nullopt},
      {"-", '.', std::nullopt},
      {"+-1", '.', std::nullopt},
  };
  for (const FloatRow& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " with '" + row.separator + "'");
    const std::optional<double> v = parseFloat(row.text, row.separator);
    ASSERT_EQ(v.has_value(), row.expected.has_value());
    if (v) {
      EXPECT_EQ(bits(*v), bits(*row.expected));
    }
  }
}

TEST(ParseFloat, CorrectlyRoundedAtTheEdges) {
  const FloatRow rows[] = {
      {"0.1", '.', 0.1},
      {"0,1", ',', 0.1},
      {"9007199254740993", '.', 0x1p53},  // half-way: to even
      {"9007199254740993.0000000000000000001", '.', 0x1p53 + 2},
      {"1.7976931348623158e308", '.', DBL_MAX},
      {"2.4703282292062328e-324", '.', 0x1p-1074},  // just above half the smallest denormal
      {"2.4703282292062327e-324", '.', 0.0},        // just below: too small reads as 0
      {"1e-400", '.', 0.0},
      {"1e-99999999999999999999", '.', 0.0},
      {"0e99999999999", '.', 0.0},  // zero is never too big
      {"0.0000000000000000000000000000000000000000000000001e49", '.', 1.0},
      {"10000000000000000000000000000000000000000000000000e-48", '.', 10.0},
  };
  for (const FloatRow& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<double> v = parseFloat(row.text, row.separator);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(bits(*v), bits(*row.expected));
  }
}

TEST(ParseFloat, BeyondDoubleRangeIsOverflow) {
  for (const char* text : {"1E400", "-1E400", "1.8e308", "1.7976931348623159e308",
                           "1e99999999999999999999", "  1E309  "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(faultOf([&] { parseFloat(text, '.'); }), FpFaultKind::Overflow);
  }
  // Unreadable text is no value, not a fault, however big its digits.
  EXPECT_EQ(parseFloat("1E400x", '.'), std::nullopt);
}

TEST(ParseFloat, ReadsBackWhatFormatFloatWrites) {
  for (double v : {0.1, -7.3, 1e-5, 2.5e-7, 1.5e300, 123456.789, 0x1p-1074}) {
    for (char sep : {'.', ','}) {
      SCOPED_TRACE(formatFloat(v, sep));
      const std::optional<double> back = parseFloat(formatFloat(v, sep), sep);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(formatFloat(*back, sep), formatFloat(v, sep));
    }
  }
}

}  // namespace

TEST(ShortestText, ReadsBackToTheSameDoubleUnderEitherSeparator) {
  const struct {
    double value;
    const char* point;
  } cases[] = {
      {23.5, "23.5"}, {0.1, "0.1"},       {-7.3, "-7.3"},     {100, "100"},
      {1e16, "1e+16"}, {5e-324, "5e-324"}, {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},  // all 17 digits when they are needed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortestText(c.value), c.point);
    std::string comma = c.point;
    for (char& ch : comma)
      if (ch == '.') ch = ',';
    EXPECT_EQ(shortestText(c.value, ','), comma);
    // The project's own reader takes it back bit for bit.
    const std::optional<double> back = parseFloat(shortestText(c.value, ','), ',');
    ASSERT_TRUE(back) << c.point;
    EXPECT_EQ(std::signbit(*back), std::signbit(c.value)) << c.point;
    EXPECT_EQ(*back, c.value) << c.point;
  }
}
