#include "measurement/conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

#include "measurement/fpfault.h"

namespace {

constexpr double kSentinel = 42.125;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Row {
  const char* name;
  int32_t kind;
  double a, b, c, d;
  int32_t x;
  std::optional<double> t;           // the stored temperature, or
  std::optional<FpFaultKind> fault;  // the fault raised
};

void check(const Row& row) {
  SCOPED_TRACE(row.name);
  double t = kSentinel;
  std::optional<FpFaultKind> fault;
  try {
    EXPECT_TRUE(convertChannel(row.kind, row.a, row.b, row.c, row.d, row.x, t));
  } catch (const FpFault& f) {
    fault = f.kind();
  }
  EXPECT_EQ(fault, row.fault);
  if (row.t) {
    EXPECT_EQ(std::bit_cast<uint64_t>(t), std::bit_cast<uint64_t>(*row.t)) << std::hexfloat << t;
  } else {
    EXPECT_EQ(t, kSentinel) << "a faulting conversion must not store";
  }
}

TEST(ConvertChannel, Formulas) {
  const Row rows[] = {
      {"kind 0", 0, 1, 10, 2, 1, 2, 3.0, {}},
      {"kind 0 negative reading", 0, 0, 1, 1, 0, -4, -0.25, {}},
      {"kind 1", 1, 0.5, 10, 0, 0, -65536, -32758.0, {}},
      {"kind 1 with a = 0 is the constant b", 1, 0, 21.5, 0, 0, 12345, 21.5, {}},
      {"kind 1 largest reading",
       1,
       1,
       0,
       0,
       0,
       std::numeric_limits<int32_t>::max(),
       2147483647.0,
       {}},
      {"kind 2", 2, 1, 4, 10, 0, 14, 5.0, {}},
      {"kind 2 with b negative opens downward", 2, 100, -2, 0, 0, 4, 92.0, {}},
  };
  for (const Row& row : rows) check(row);
}

// The product 3 * (1/3) is 1 - 2^-54 in the extended format; a double would round it to 1.
TEST(ConvertChannel, ComputesInTheExtendedFormat) {
  check({"kind 1 keeps extended bits", 1, 1.0 / 3, -1, 0, 0, 3, -0x1p-54, {}});
  check({"kind 2 square beyond doubles", 2, 0, 0x1p1000, -0x1p600, 0, 0, 0x1p200, {}});
  check({"kind 0 quotient beyond doubles", 0, -DBL_MAX, DBL_MAX, 0, 0.5, 7, DBL_MAX, {}});
}

TEST(ConvertChannel, FinalResultAtTheEdgesOfTheDoubleRange) {
  const Row rows[] = {
      {"denormal result", 0, 0, 0x1p-1070, 0, 2, 1, 0x1p-1071, {}},
      {"too small becomes zero", 0, 0, 0x1p-1074, 0, 4, 1, 0.0, {}},
      {"rounds down to DBL_MAX", 1, DBL_MAX, 0x1p969, 0, 0, 1, DBL_MAX, {}},
      {"half-way above DBL_MAX overflows", 1, DBL_MAX, 0x1p970, 0, 0, 1, {}, FpFaultKind::Overflow},
      {"twice DBL_MAX", 1, DBL_MAX, 0, 0, 0, 2, {}, FpFaultKind::Overflow},
      {"kind 2 beyond doubles", 2, 0, 1, -0x1p600, 0, 0, {}, FpFaultKind::Overflow},
  };
  for (const Row& row : rows) check(row);
}

TEST(ConvertChannel, FaultKinds) {
  const Row rows[] = {
      {"kind 0 all zero (no cfg.ini)", 0, 0, 0, 0, 0, 500, {}, FpFaultKind::Invalid},
      {"kind 0 c*x+d = 0, b != 0", 0, 1, 5, 2, -6, 3, {}, FpFaultKind::DivideByZero},
      {"kind 0 c*x+d = 0, b = 0", 0, 1, 0, 2, -6, 3, {}, FpFaultKind::Invalid},
      {"kind 2 b = 0", 2, 1, 0, 10, 0, 14, {}, FpFaultKind::DivideByZero},
      {"kind 2 b = 0 and x = c", 2, 1, 0, 14, 0, 14, {}, FpFaultKind::Invalid},
      {"NaN coefficient", 1, kNaN, 0, 0, 0, 1, {}, FpFaultKind::Invalid},
      {"infinite coefficient", 1, kInf, 0, 0, 0, 1, {}, FpFaultKind::Overflow},
      {"zero times infinity", 1, kInf, 0, 0, 0, 0, {}, FpFaultKind::Invalid},
  };
  for (const Row& row : rows) check(row);
}

TEST(ConvertChannel, OtherKindsLeaveTheTemperature) {
  for (int32_t kind : {3, -1, 5, std::numeric_limits<int32_t>::min()}) {
    double t = kSentinel;
    EXPECT_FALSE(convertChannel(kind, 0, 0, 0, 0, 0, t)) << kind;
    EXPECT_EQ(t, kSentinel);
  }
}

// Flags left over from earlier arithmetic must not be taken for a fault of this conversion.
TEST(ConvertChannel, StaleFlagsAreNoFault) {
  std::feraiseexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  check({"after stale flags", 1, 2, 1, 0, 0, 3, 7.0, {}});
}

}  // namespace
