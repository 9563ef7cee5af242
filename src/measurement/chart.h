#pragma once

#include <array>
#include <cstdint>

// The chart's drawing area: 250 columns, 149 rows; a point is a pixel row of it.
inline constexpr int kChartPoints = 250;
inline constexpr int kChartWidth = 250;
inline constexpr int kChartHeight = 149;

// Row of temperature t: round((80 - t) * 2) in the extended format, so 80 is row 0 and 10 is
// row 140. A 64-bit result beyond the 32-bit range is clamped to it rather than wrapped, so a
// huge temperature never lands inside the area. Beyond the 64-bit range throws FpFault(Invalid).
int32_t chartRow(double t);

// The last 250 points of each channel, index 0 the oldest; all 0 at start, never cleared.
struct ChartHistory {
  using Series = std::array<int32_t, kChartPoints>;
  std::array<Series, 3> series{};  // X, Y, Z

  // Moves every point one place towards index 0; the newest place becomes 0.
  void shift();
  // One tick's recording: shift, then store the rows of x, y, z in that order. A fault in a row
  // is thrown after the shift, leaving that series and the later ones with 0 as newest point.
  void record(double x, double y, double z);
};

// Calls plot(column, row) for every pixel inside the area of the polyline (1, s[0]), (2, s[1]),
// ..., (250, s[249]). Each segment lights its start point and not its end, as a pen moving from
// point to point does; a steep segment fills the rows between, the first half of them in the
// start column and the rest in the end column, which is where the true line crosses each row.
// Only pixels inside the area are visited, so rows as far out as the 32-bit range cost nothing
// and never reach a graphics library.
template <class Plot>
void forEachSeriesPixel(const ChartHistory::Series& s, Plot&& plot) {
  for (int i = 0; i + 1 < kChartPoints; ++i) {
    const int x0 = i + 1;
    if (x0 >= kChartWidth) break;
    const int64_t ya = s[i];
    const int64_t d = int64_t{s[i + 1]} - ya;
    const int64_t n = d < 0 ? -d : d;
    if (n <= 1) {
      if (ya >= 0 && ya < kChartHeight) plot(x0, static_cast<int>(ya));
      continue;
    }
    // Steps j = 0 .. n-1 along the segment, row = ya + sign * j; only those inside the area.
    int64_t jlo, jhi;
    if (d > 0) {
      jlo = ya < 0 ? -ya : 0;
      jhi = kChartHeight - 1 - ya;
    } else {
      jlo = ya > kChartHeight - 1 ? ya - (kChartHeight - 1) : 0;
      jhi = ya;
    }
    if (jhi > n - 1) jhi = n - 1;
    for (int64_t j = jlo; j <= jhi; ++j) {
      const int x = 2 * j < n ? x0 : x0 + 1;
      if (x >= kChartWidth) continue;
      plot(x, static_cast<int>(d > 0 ? ya + j : ya - j));
    }
  }
}
