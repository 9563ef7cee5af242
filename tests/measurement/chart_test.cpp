#include "measurement/chart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "measurement/fpfault.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct RowCase {
  const char* name;
  double t;
  int32_t row;
};

TEST(ChartRow, ScaleTiesAndClamp) {
  const RowCase cases[] = {
      {"80 is the top row", 80, 0},
      {"10 is row 140", 10, 140},
      {"6 is the bottom row", 6, 148},
      {"25.25 gives 109.5, ties to even", 25.25, 110},
      {"5.75 gives 148.5, ties to even", 5.75, 148},
      {"80.25 gives -0.5, ties to even", 80.25, 0},
      {"100 lies above the area", 100, -40},
      {"0, before the first poll, lies below", 0, 160},
      {"negative temperature", -7.3, 175},
      // 80 - t = 2^31 + 1: one past the 32-bit range, which a wrap would turn negative.
      {"just past the 32-bit range", 80 - 1073741824.5, kMax},
      // The row 2^32 + 70 would wrap to 70, inside the area.
      {"a wrap would land inside the area", 80 - 2147483683.0, kMax},
      {"huge and hot", 1e12, kMin},
      {"exactly the lowest 32-bit row", 80 + 1073741824.0, kMin},
  };
  for (const RowCase& c : cases) EXPECT_EQ(chartRow(c.t), c.row) << c.name;
}

TEST(ChartRow, BeyondThe64BitRangeIsAnInvalidOperation) {
  for (double t : {1e300, -1e300, 5e18}) {
    try {
      chartRow(t);
      ADD_FAILURE() << t << " should fault";
    } catch (const FpFault& f) {
      EXPECT_EQ(f.kind(), FpFaultKind::Invalid) << t;
    }
  }
}

TEST(ChartHistory, RecordShiftsAndStoresNewestLast) {
  ChartHistory h;
  for (const auto& s : h.series)
    for (int32_t p : s) ASSERT_EQ(p, 0);

  h.record(80, 10, 25.25);
  h.record(79, 11, 100);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kChartPoints - 2; ++i) ASSERT_EQ(h.series[c][i], 0) << c << " " << i;
  EXPECT_EQ(h.series[0][248], 0);
  EXPECT_EQ(h.series[0][249], 2);
  EXPECT_EQ(h.series[1][248], 140);
  EXPECT_EQ(h.series[1][249], 138);
  EXPECT_EQ(h.series[2][248], 110);
  EXPECT_EQ(h.series[2][249], -40);

  // After 250 more ticks the first points have left the history.
  for (int i = 0; i < kChartPoints; ++i) h.record(70 - i * 0.5, 0, 0);
  for (int i = 0; i < kChartPoints; ++i) ASSERT_EQ(h.series[0][i], 20 + i) << i;
}

TEST(ChartHistory, FaultAfterTheShiftLeavesZeroAsNewest) {
  ChartHistory h;
  h.record(10, 10, 10);
  EXPECT_THROW(h.record(20, 1e300, 30), FpFault);
  EXPECT_EQ(h.series[0][248], 140);
  EXPECT_EQ(h.series[0][249], 120);  // X was stored before the fault
  EXPECT_EQ(h.series[1][248], 140);
  EXPECT_EQ(h.series[1][249], 0);  // the faulting series
  EXPECT_EQ(h.series[2][248], 140);
  EXPECT_EQ(h.series[2][249], 0);  // the series after it
}

using Pixels = std::set<std::pair<int, int>>;

Pixels pixelsOf(const ChartHistory::Series& s) {
  Pixels out;
  forEachSeriesPixel(s, [&](int x, int y) {
    EXPECT_TRUE(x >= 0 && x < kChartWidth && y >= 0 && y < kChartHeight) << x << "," << y;
    out.insert({x, y});
  });
  return out;
}

ChartHistory::Series flat(int32_t row) {
  ChartHistory::Series s;
  s.fill(row);
  return s;
}

TEST(SeriesPixels, FlatLineRunsFromColumnOneToTheEdge) {
  Pixels expected;
  for (int x = 1; x < kChartWidth; ++x) expected.insert({x, 70});
  EXPECT_EQ(pixelsOf(flat(70)), expected);
  EXPECT_TRUE(pixelsOf(flat(-40)).empty());
  EXPECT_TRUE(pixelsOf(flat(149)).empty());
  EXPECT_EQ(pixelsOf(flat(148)).size(), 249u);
}

TEST(SeriesPixels, SteepSegmentsSplitBetweenTheirTwoColumns) {
  // Point i sits at column i + 1. Down by 4 from (1, 1) to (2, 5), then flat at 5.
  ChartHistory::Series s = flat(5);
  s[0] = 1;
  Pixels got = pixelsOf(s);
  for (auto p : {std::pair{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 5}})
    EXPECT_TRUE(got.count(p)) << p.first << "," << p.second;
  EXPECT_FALSE(got.count({1, 3}));
  EXPECT_FALSE(got.count({1, 5}));

  // Up by 5 from (1, 10) to (2, 5): rows 10, 9, 8 in column 1, 7 and 6 in column 2.
  s = flat(5);
  s[0] = 10;
  got = pixelsOf(s);
  for (auto p : {std::pair{1, 10}, {1, 9}, {1, 8}, {2, 7}, {2, 6}, {2, 5}})
    EXPECT_TRUE(got.count(p)) << p.first << "," << p.second;
  EXPECT_EQ(got.size(), 5u + 248u);

  // A one-row step is drawn as its start point only.
  s = flat(20);
  s[100] = 21;
  got = pixelsOf(s);
  EXPECT_TRUE(got.count({101, 21}));
  EXPECT_FALSE(got.count({101, 20}));
  EXPECT_TRUE(got.count({102, 20}));
}

TEST(SeriesPixels, SegmentsLeavingTheAreaAreCutAtItsEdge) {
  // From row 100 down to 300 between columns 1 and 2: rows 100..148, the first half
  // (100 rows, so 100..199) in column 1.
  ChartHistory::Series s = flat(300);
  s[0] = 100;
  Pixels expected;
  for (int y = 100; y < kChartHeight; ++y) expected.insert({1, y});
  EXPECT_EQ(pixelsOf(s), expected);

  // From the top edge of the 32-bit range down to row 70: the line crosses the area in the
  // end column, as close to the newer point as it is.
  s = flat(70);
  s[0] = kMin;
  Pixels got = pixelsOf(s);
  for (int y = 0; y <= 70; ++y) EXPECT_TRUE(got.count({2, y})) << y;
  EXPECT_EQ(got.size(), 71u + 247u);

  // The newest point far below: the last segment leaves through the bottom in column 249.
  s = flat(0);
  s[249] = kMax;
  got = pixelsOf(s);
  for (int y = 0; y < kChartHeight; ++y) EXPECT_TRUE(got.count({249, y})) << y;
  EXPECT_EQ(got.size(), 248u + 149u);
}

TEST(SeriesPixels, FullRangeSwingsNeitherOverflowNorMissTheArea) {
  // Alternating between the two ends of the 32-bit range: from kMax down to kMin
  // (d = -(2^32 - 1)) the area's rows lie just before the segment's middle, in its start column;
  // from kMin up to kMax just past it, in its end column. So the odd columns are lit top to
  // bottom and the even ones stay empty.
  ChartHistory::Series s;
  for (int i = 0; i < kChartPoints; ++i) s[i] = i % 2 ? kMin : kMax;
  Pixels expected;
  for (int x = 1; x < kChartWidth; x += 2)
    for (int y = 0; y < kChartHeight; ++y) expected.insert({x, y});
  EXPECT_EQ(pixelsOf(s), expected);
}

}  // namespace
