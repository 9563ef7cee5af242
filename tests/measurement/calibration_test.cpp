#include "measurement/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "measurement/conversion.h"
#include "measurement/fpfault.h"
#include "measurement/numbers.h"

namespace {

using Coefficients = std::array<double, 4>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the instrument shows at a whole reading.
double shown(int kind, const Coefficients& k, int32_t x) {
  double t = kNaN;
  convertChannel(kind, k[0], k[1], k[2], k[3], x, t);
  return t;
}

// Points on a curve, as a capture of a steady reading would give them.
std::vector<CalibrationPoint> pointsOn(int kind, const Coefficients& k,
                                       const std::vector<int32_t>& readings) {
  std::vector<CalibrationPoint> points;
  for (int32_t x : readings) points.push_back({shown(kind, k, x), double(x), 0.8, 5000, true});
  return points;
}

std::optional<FpFaultKind> faultOf(auto&& f) {
  try {
    f();
  } catch (const FpFault& fault) {
    return fault.kind();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

TEST(ConvertAt, IsTheConversionAtWholeReadings) {
  const struct {
    int kind;
    Coefficients k;
    int32_t x;
  } cases[] = {
      {0, {-20, 3e6, 1, 5000}, 12345}, {0, {0.1, -7, 1e-3, -0.3}, 65535},
      {0, {1, 2, 1, -300}, 300},                                      // division by zero
      {0, {1, 0, 1, -300}, 300},                                      // 0/0
      {1, {0.0025, -30, 0, 0}, 32001}, {1, {1e305, 0, 0, 0}, 65535},  // overflow
      {2, {5, 2e7, 70000, 0}, 1},      {2, {5, -3.3e-3, 1e5, 0}, 65535},
      {2, {5, 0, 70000, 0}, 10},      // division by zero
      {2, {1e300, 1e-300, 0, 0}, 3},  // overflow of the stored double
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " x " << c.x);
    double expected = kNaN, got = kNaN;
    const auto expectedFault = faultOf([&] { expected = shown(c.kind, c.k, c.x); });
    const auto gotFault = faultOf([&] { got = convertAt(c.kind, c.k, c.x); });
    EXPECT_EQ(gotFault, expectedFault);
    if (!expectedFault) {
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected));
    }
  }
}

TEST(FirstConversionFault, FindsWhatAScanOfTheConversionFinds) {
  const struct {
    const char* name;
    int kind;
    Coefficients k;
  } cases[] = {
      {"pole on a whole reading", 0, {1, 2, 1, -30000}},
      {"pole with b = 0", 0, {1, 0, 2, -60000}},
      {"pole between readings", 0, {1, 2, 1, -30000.5}},
      {"near the pole the result overflows", 0, {0, 1e306, 1, -100.0000001}},
      {"kind 1 overflows from some reading on", 1, {1e305, 0, 0, 0}},
      {"kind 2 with b = 0", 2, {0, 0, 20, 0}},
      {"kind 2 0/0 at its vertex only", 2, {0, 0, 0, 0}},
      {"no fault", 2, {5, 2e7, 70000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ConversionFault> scan;
    for (int32_t x = 0; x <= 65535 && !scan; ++x) {
      try {
        shown(c.kind, c.k, x);
      } catch (const FpFault& f) {
        scan = ConversionFault{x, f.kind()};
      }
    }
    const auto found = firstConversionFault(c.kind, c.k, 0, 65535);
    ASSERT_EQ(found.has_value(), scan.has_value());
    if (scan) {
      EXPECT_EQ(found->reading, scan->reading);
      EXPECT_EQ(found->kind, scan->kind);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The fits reproduce points taken from chosen coefficients, through the entries' text under
// either separator and the program's own conversion.

struct FitRow {
  const char* name;
  int kind;
  Coefficients k;  // the curve the points come from; c, d also the entries' values
  std::vector<int32_t> readings;
  std::array<bool, 4> fitted;
  bool exact;
};

void PrintTo(const FitRow& row, std::ostream* os) { *os << row.name; }

class FitReproduces : public testing::TestWithParam<FitRow> {};

TEST_P(FitReproduces, ItsPointsThroughTheEntriesText) {
  const FitRow& row = GetParam();
  const auto points = pointsOn(row.kind, row.k, row.readings);
  for (char sep : {'.', ','}) {
    SCOPED_TRACE(testing::Message() << "separator " << sep);
    const Coefficients entries = {7, 7, row.k[2], row.k[3]};
    const CalibrationResult r = fitCalibration(row.kind, points, entries, kNaN, kNaN, sep);
    ASSERT_NE(r.verdict, Verdict::Refuse) << r.status.front();
    EXPECT_EQ(r.fitted, row.fitted);
    EXPECT_EQ(r.exact, row.exact);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "coefficient "
                                      << "abcd"[i]);
      EXPECT_EQ(r.texts[i].find(sep == '.' ? ',' : '.'), std::string::npos) << r.texts[i];
      EXPECT_EQ(parseFloat(r.texts[i], sep), r.entered[i]);
      if (!row.fitted[i]) {
        EXPECT_EQ(r.entered[i], entries[i]);
      }
    }
    for (const CalibrationPoint& p : points) {
      const auto x = static_cast<int32_t>(p.reading);
      EXPECT_NEAR(shown(row.kind, r.entered, x), p.reference, 1e-9) << "reading " << x;
      EXPECT_NEAR(shown(row.kind, r.coefficients, x), p.reference, 1e-12) << "reading " << x;
    }
    for (double residual : r.residuals) EXPECT_LE(std::fabs(residual), 1e-9);
    EXPECT_NE(std::find(r.status.begin(), r.status.end(), "Формула проходит через все точки."),
              r.status.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, FitReproduces,
    testing::Values(
        FitRow{"Kind1TwoPoints", 1, {0.0025, -30, 1, 1}, {12000, 52000}, {true, true}, true},
        FitRow{"Kind1ThreePoints",
               1,
               {-1.7e-3, 91.25, 1, 1},
               {100, 30000, 65535},
               {true, true},
               false},
        FitRow{"Kind1FivePoints",
               1,
               {3.3e-4, -5.5, 0, 0},
               {1000, 9000, 17000, 40000, 64000},
               {true, true},
               false},
        FitRow{"Kind0TwoPointsKeepsCAndD",
               0,
               {-12.5, 1.2e6, 1.5, 2000},
               {8000, 50000},
               {true, true, false, false},
               true},
        FitRow{"Kind0TwoPointsDefaultIsBOverX",
               0,
               {0, 800000, 1, 0},
               {10000, 40000},
               {true, true, false, false},
               true},
        FitRow{"Kind0ThreePoints",
               0,
               {-20, 3e6, 1, 5000},
               {10000, 25000, 60000},
               {true, true, true, true},
               true},
        FitRow{"Kind0ThreePointsPoleAbove",
               0,
               {150, 2.5e6, 1, -90000},
               {3000, 30000, 62000},
               {true, true, true, true},
               true},
        FitRow{"Kind0FivePoints",
               0,
               {-20, 3e6, 1, 5000},
               {10000, 17000, 25000, 40000, 60000},
               {true, true, true, true},
               false},
        FitRow{"Kind2ThreePoints",
               2,
               {5, 2e7, 70000, 0},
               {10000, 25000, 60000},
               {true, true, true, false},
               true},
        FitRow{"Kind2ThreePointsOpeningDown",
               2,
               {120, -4e7, -20000, 0},
               {500, 33000, 65000},
               {true, true, true, false},
               true},
        FitRow{"Kind2FivePoints",
               2,
               {-40, 9e6, -3000, 0},
               {2000, 11000, 26000, 43000, 65535},
               {true, true, true, false},
               false}),
    [](const auto& info) { return std::string(info.param.name); });

// Random well-posed three-point problems: a visible curvature, the pole or vertex outside the
// points.
TEST(FitReproduces, RandomThreePointProblems) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> u(0, 1);
  for (int kind : {0, 2}) {
    for (int trial = 0; trial < 300; ++trial) {
      const int lo = 200 + static_cast<int>(u(rng) * 20000);
      const int hi = lo + 8000 + static_cast<int>(u(rng) * (65000 - lo - 8000));
      const int mid = lo + static_cast<int>((hi - lo) * (0.25 + 0.5 * u(rng)));
      const double span = hi - lo, rise = (u(rng) < 0.5 ? -1 : 1) * (20 + 250 * u(rng));
      const double away = span * (0.2 + 2 * u(rng));
      const double turn = u(rng) < 0.5 ? lo - away : hi + away;
      const double offset = 100 * (u(rng) - 0.5);
      Coefficients k;
      if (kind == 0) {
        const double m = -turn;
        k = {offset, rise / (1 / (hi + m) - 1 / (lo + m)), 1, m};
      } else {
        k = {offset, ((hi - turn) * (hi - turn) - (lo - turn) * (lo - turn)) / rise, turn, 0};
      }
      const auto points = pointsOn(kind, k, {lo, mid, hi});
      const char sep = trial % 2 ? ',' : '.';
      const CalibrationResult r = fitCalibration(kind, points, {1, 1, 1, 0}, kNaN, kNaN, sep);
      SCOPED_TRACE(testing::Message() << "kind " << kind << " trial " << trial);
      ASSERT_NE(r.verdict, Verdict::Refuse) << r.status.front();
      for (const CalibrationPoint& p : points) {
        const auto x = static_cast<int32_t>(p.reading);
        ASSERT_NEAR(shown(kind, r.entered, x), p.reference, 1e-9) << "reading " << x;
      }
    }
  }
}

// Least squares over five scattered points, against coefficients worked out in 60-digit
// arithmetic (the minimum of the sum of squares, the pole's included).
TEST(FitLeastSquares, FivePointsMatchTheReference) {
  const std::vector<int32_t> x = {5000, 15000, 30000, 45000, 61000};
  const struct {
    int kind;
    std::vector<double> t;
    Coefficients reference;
  } cases[] = {
      {0,
       {160.2, 72.5, 38.9, 24.1, 15.8},
       {-7.3273701623655464808, 1546279.0993524698173, 1, 4233.5681533795162149}},
      {1, {-17.3, 7.9, 45.2, 83.1, 122.6}, {0.0024996549684542585576, -29.689235015772868773}},
      {2,
       {3.1, 12.2, 30.5, 55.8, 91.4},
       {-4.3436748733037666036, 63879086.019175382352, -17147.106440936791855}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    std::vector<CalibrationPoint> points;
    for (size_t i = 0; i < x.size(); ++i) points.push_back({c.t[i], double(x[i]), 0, 0, true});
    const CalibrationResult r = fitCalibration(c.kind, points, {1, 1, 1, 0}, kNaN, kNaN, '.');
    ASSERT_NE(r.verdict, Verdict::Refuse) << r.status.front();
    EXPECT_FALSE(r.exact);
    for (int i = 0; i < 4; ++i) {
      if (r.fitted[i]) {
        EXPECT_NEAR(r.coefficients[i], c.reference[i], 1e-14 * std::fabs(c.reference[i]))
            << "abcd"[i];
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// What the user is told: one row per refusal and warning, the whole status in order.

CalibrationPoint ticked(double t, double x, double sd = 0, uint64_t n = 0) {
  return {t, x, sd, n, true};
}
CalibrationPoint check(double t, double x) { return {t, x, 0, 0, false}; }
CalibrationPoint drifted(CalibrationPoint p) {
  p.drifting = true;
  return p;
}

struct VerdictRow {
  const char* name;
  int kind;
  std::vector<CalibrationPoint> points;
  Coefficients entries;
  Verdict verdict;
  std::vector<std::string> status;
};
void PrintTo(const VerdictRow& row, std::ostream* os) { *os << row.name; }

class Told : public testing::TestWithParam<VerdictRow> {};

TEST_P(Told, TheVerdictAndItsLines) {
  const VerdictRow& row = GetParam();
  const CalibrationResult r = fitCalibration(row.kind, row.points, row.entries, kNaN, kNaN, ',');
  EXPECT_EQ(r.verdict, row.verdict);
  EXPECT_EQ(r.status, row.status);
}

const Coefficients kEntries = {1, 1, 1, 0};
const std::string kPassesAll = "Формула проходит через все точки.";
const std::string kCheckIt =
    "Проверьте формулу ещё одной точкой: снимите её, не отмечая «В расчёт».";

INSTANTIATE_TEST_SUITE_P(
    Calibration, Told,
    testing::Values(
        VerdictRow{"TooFewPoints",
                   1,
                   {ticked(20, 1000)},
                   kEntries,
                   Verdict::Refuse,
                   {"Нужно точек: 2 (отмечено «В расчёт»: 1)."}},
        VerdictRow{"OnlyTickedPointsCount",
                   0,
                   {ticked(20, 1000), check(30, 2000), check(40, 3000)},
                   kEntries,
                   Verdict::Refuse,
                   {"Нужно точек: 2 (отмечено «В расчёт»: 1)."}},
        VerdictRow{"ParabolaRefusesTwoPoints",
                   2,
                   {ticked(0, 1000), ticked(100, 50000)},
                   kEntries,
                   Verdict::Refuse,
                   {"Для t=a+(x-c)*(x-c)/b нужны три точки."}},
        VerdictRow{"SameReference",
                   1,
                   {ticked(20.5, 1000), ticked(30, 2000), ticked(20.5, 3000)},
                   kEntries,
                   Verdict::Refuse,
                   {"У точек 1 и 3 одна и та же температура 20,5 °C."}},
        VerdictRow{"ReadingsOneCountApart",
                   1,
                   {ticked(20, 1000), ticked(30, 1001)},
                   kEntries,
                   Verdict::Refuse,
                   {"Точки 1 и 2 неразличимы: показания отличаются меньше, чем их разброс. "
                    "Разнесите температуры."}},
        VerdictRow{"ReadingsWithinTheirSpread",
                   1,
                   {ticked(20, 1000, 20, 5), ticked(30, 1030, 20, 5)},
                   kEntries,
                   Verdict::Refuse,
                   {"Точки 1 и 2 неразличимы: показания отличаются меньше, чем их разброс. "
                    "Разнесите температуры."}},
        VerdictRow{
            "SpreadOfAMeanShrinksWithItsSamples",
            1,
            {ticked(20, 1000, 20, 5000), ticked(30, 1030, 20, 5000)},
            kEntries,
            Verdict::Ok,
            {kPassesAll, "Погрешность калибровки ±0,34 °C (2σ) в диапазоне 20…30 °C.", kCheckIt}},
        VerdictRow{"OutOfTheReadingsOrder",
                   1,
                   {ticked(40, 5000), ticked(0, 1000), ticked(50, 3000)},
                   kEntries,
                   Verdict::Refuse,
                   {"Температура не идёт по порядку показаний (точки 2, 3, 1): проверьте "
                    "эталоны или дождитесь, пока показание устоится."}},
        VerdictRow{"HyperbolaCurvatureNotVisible",
                   0,
                   {ticked(0, 1000), ticked(50, 26000), ticked(100, 51000)},
                   kEntries,
                   Verdict::Refuse,
                   {"Кривизна не видна: средняя точка отходит от прямой через крайние на 0 °C "
                    "при разбросе ±0,12 °C. Выберите t=a*x+b."}},
        VerdictRow{"ParabolaCurvatureNotVisible",
                   2,
                   {ticked(0, 1000), ticked(50.2, 26000), ticked(100, 51000)},
                   kEntries,
                   Verdict::Refuse,
                   {"Кривизна не видна: средняя точка отходит от прямой через крайние на 0,2 °C "
                    "при разбросе ±0,12 °C. Выберите t=a*x+b."}},
        VerdictRow{"CurvatureWeak",
                   2,
                   {ticked(0, 1000), ticked(50.4, 26000), ticked(100, 51000)},
                   kEntries,
                   Verdict::Warn,
                   {"Кривизна видна слабо: прямая t=a*x+b может оказаться не хуже.", kPassesAll,
                    "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 0…100 °C.", kCheckIt}},
        VerdictRow{"VertexBetweenThePoints",
                   2,
                   {ticked(0, 1000), ticked(10, 11000), ticked(11, 21000)},
                   kEntries,
                   Verdict::Refuse,
                   {"Вершина параболы (x = c) лежит между точками: эта формула не подходит "
                    "датчику. Попробуйте t=a+b/(c*x+d)."}},
        VerdictRow{"PoleOfTheKeptCAndDBetweenThePoints",
                   0,
                   {ticked(10, 10000), ticked(50, 30000)},
                   {1, 1, 1, -20000},
                   Verdict::Refuse,
                   {"Полюс формулы при x = 20000: показания около него дают бессмысленные "
                    "температуры."}},
        // Kind 0 from two points keeps the settings' c and d (the example cfg.ini has 0, 0).
        VerdictRow{"KeptCAndDBothZero",
                   0,
                   {ticked(10, 10000), ticked(50, 30000)},
                   {1, 1, 0, 0},
                   Verdict::Refuse,
                   {"С c = 0 и d = 0 из настроек c·x+d равно 0 при любом показании: задайте в "
                    "окне «Настройка» c = 1 и d = 0 (тогда t = a + b/x) или снимите третью "
                    "точку."}},
        VerdictRow{"KeptCZero",
                   0,
                   {ticked(10, 10000), ticked(50, 30000)},
                   {1, 1, 0, 1},
                   Verdict::Refuse,
                   {"С c = 0 из настроек c·x+d не зависит от показания: задайте в окне "
                    "«Настройка» c = 1 и d = 0 (тогда t = a + b/x) или снимите третью точку."}},
        VerdictRow{"CoefficientsNotFinite",
                   0,
                   {ticked(10, 10000), ticked(50, 30000)},
                   {1, 1, 1, -10000},
                   Verdict::Refuse,
                   {"Коэффициенты не получаются: выберите t=a*x+b."}},
        VerdictRow{"FaultAtAPointsReading",
                   0,
                   {ticked(50, 10000.3), ticked(10, 20000)},
                   {1, 1, 1, -10000},
                   Verdict::Refuse,
                   {"При показании 10000 формула даёт сбой «деление на ноль»."}},
        VerdictRow{"PointMissedThroughTheText",
                   1,
                   {ticked(1234567890.1234567, 1000), ticked(1234567990.1234567, 2000)},
                   kEntries,
                   Verdict::Refuse,
                   {"При показании 1000 формула даёт сбой «расхождение 3,3E-6 °C»."}},
        VerdictRow{
            "PoleOnAWholeReadingFaultsThere",
            0,
            {ticked(80, 10000), ticked(20, 40000)},
            {1, 1, 1, -5000},
            Verdict::Warn,
            {"При показании 5000 формула даёт сбой «деление на ноль».",
             "Полюс формулы при x = 5000: показания около него дают бессмысленные "
             "температуры.",
             kPassesAll, "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 20…80 °C.", kCheckIt}},
        VerdictRow{
            "PoleBetweenWholeReadings",
            0,
            {ticked(80, 10000), ticked(20, 40000)},
            {1, 1, 1, -5000.5},
            Verdict::Warn,
            {"Полюс формулы при x = 5000,5: показания около него дают бессмысленные "
             "температуры.",
             kPassesAll, "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 20…80 °C.", kCheckIt}},
        VerdictRow{
            "VertexInsideTheReadings",
            2,
            pointsOn(2, {5, 2e7, 60000, 0}, {10000, 25000, 40000}),
            kEntries,
            Verdict::Warn,
            {"Вершина параболы при x = 60000: за ней температура пойдёт обратно.", kPassesAll,
             "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 25…130 °C.", kCheckIt}},
        VerdictRow{
            "ExactFit",
            1,
            {ticked(0, 12000), ticked(100, 52000)},
            kEntries,
            Verdict::Ok,
            {kPassesAll, "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 0…100 °C.", kCheckIt}},
        VerdictRow{"DriftingPointWarns",
                   1,
                   {ticked(0, 12000), drifted(ticked(100, 52000))},
                   kEntries,
                   Verdict::Warn,
                   {"Точка 2 снята, пока показание ещё менялось: снимите её заново.", kPassesAll,
                    "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 0…100 °C.", kCheckIt}},
        VerdictRow{"DriftingCheckPointsCountToo",
                   1,
                   {drifted(ticked(0, 12000)), ticked(100, 52000), drifted(check(50, 32000))},
                   kEntries,
                   Verdict::Warn,
                   {"Точки 1, 3 сняты, пока показание ещё менялось: снимите их заново.", kPassesAll,
                    "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 0…100 °C."}},
        VerdictRow{"CheckPointTellsTheResidual",
                   1,
                   {ticked(0, 12000), ticked(100, 52000), check(50, 32003)},
                   kEntries,
                   Verdict::Ok,
                   {"Наибольший остаток 0,0075 °C (точка 3).",
                    "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 0…100 °C."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two points of a line: the curve's uncertainty is sigma*sqrt((1 + xi^2)/2) with xi the
// reading scaled to -1..1 between them, so it grows where the range reaches beyond them.
TEST(CalibrationUncertainty, GrowsBeyondThePoints) {
  const double readingVar = 0.005 * 0.005 / 12;  // a whole-count step through the slope
  const struct {
    double x0, x1, from, to, referenceSd, expected;
    const char* line;
  } cases[] = {
      {22000, 42000, 0, 100, 0.1, 2 * std::sqrt(0.01 + readingVar),
       "Погрешность калибровки ±0,2 °C (2σ) в диапазоне 0…100 °C."},
      {22000, 42000, 150, -50, 0.1, 2 * std::sqrt(2.5 * (0.01 + readingVar)),
       "Погрешность калибровки ±0,32 °C (2σ) в диапазоне -50…150 °C."},
      {22000, 42000, 40, 60, 0.5, 2 * std::sqrt(0.5 * (0.25 + readingVar) * (1 + 0.04)),
       "Погрешность калибровки ±0,72 °C (2σ) в диапазоне 40…60 °C."},
      // Only readings 0..65535 occur: the range stops at x = 65535 (xi = 1.67675).
      {12000, 52000, -50, 150, 0.1,
       2 * std::sqrt((1 + 1.67675 * 1.67675) / 2 * (0.01 + readingVar / 4)),
       "Погрешность калибровки ±0,28 °C (2σ) в диапазоне -50…150 °C."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<CalibrationPoint> points = {ticked(0, c.x0), ticked(100, c.x1)};
    const CalibrationResult r =
        fitCalibration(1, points, kEntries, c.from, c.to, ',', c.referenceSd);
    EXPECT_NEAR(r.uncertainty2Sigma, c.expected, 1e-12);
    EXPECT_EQ(r.status.at(1), c.line);
  }
}

// Scatter the points' own uncertainties do not explain widens the uncertainty with it.
TEST(CalibrationUncertainty, FollowsTheScatterOfALeastSquaresFit) {
  auto spread = [](double scatter) {
    std::vector<CalibrationPoint> points;
    for (int i = 0; i < 6; ++i)
      points.push_back(ticked(10.0 * i + (i % 2 ? scatter : -scatter), 5000.0 + 10000 * i));
    return fitCalibration(1, points, kEntries, kNaN, kNaN, '.').uncertainty2Sigma;
  };
  EXPECT_NEAR(spread(0.05), spread(0), 1e-3);  // within what the references allow
  EXPECT_GT(spread(1), 5 * spread(0));
}

}  // namespace
