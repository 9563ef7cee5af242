#include "measurement/chart.h"

#include <algorithm>
#include <limits>

#include "measurement/numbers.h"

int32_t chartRow(double t) {
  const long double scaled = (80.0L - static_cast<long double>(t)) * 2.0L;
  const int64_t row = roundToInt64(scaled);
  return static_cast<int32_t>(std::clamp<int64_t>(row, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void ChartHistory::shift() {
  for (Series& s : series) {
    std::copy(s.begin() + 1, s.end(), s.begin());
    s.back() = 0;
  }
}

void ChartHistory::record(double x, double y, double z) {
  shift();
  series[0].back() = chartRow(x);
  series[1].back() = chartRow(y);
  series[2].back() = chartRow(z);
}
