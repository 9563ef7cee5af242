#include <benchmark/benchmark.h>

#include "measurement/conversion.h"
#include "measurement/numbers.h"

namespace {

// One channel of a poll tick: kind 0, the costliest formula.
void BM_ConvertChannel(benchmark::State& state) {
  double a = 1.5, b = 1000.0, c = 0.01, d = 3.0, t = 0;
  int32_t x = 32768;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(convertChannel(0, a, b, c, d, x, t));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ConvertChannel);

// One number text as a value label or a settings field needs it.
void BM_FormatFloat(benchmark::State& state) {
  double v = 23.456789012345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    std::string text = formatFloat(v, ',');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatFloat);

// A value label: round(t*10)/10 and its text.
void BM_ValueText(benchmark::State& state) {
  double t = 23.456789012345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t);
    std::string text = valueText(t, ',');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ValueText);

// The far end of the double range, where the exact digit generation works hardest.
void BM_FormatFloatExtreme(benchmark::State& state) {
  double v = 4.9406564584124654e-324;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    std::string text = formatFloat(v, '.');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatFloatExtreme);

}  // namespace

BENCHMARK_MAIN();
