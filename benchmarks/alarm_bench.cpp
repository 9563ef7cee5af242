// The chatter of an hour at a 100 ms poll (two real excursions over the limit, calm and
// game-port noise) replayed through the alarms with each setting: the starts and sound requests
// per hour it leaves, and what the hour's 36,000 ticks of alarms cost.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include "fakes/chatter_trace.h"
#include "fakes/recording_view.h"
#include "measurement/alarmstate.h"
#include "measurement/settings.h"

namespace {

using namespace std::chrono_literals;

class CountingSounds : public AlarmSounds {
 public:
  void playCriticalStop() override { ++requests; }
  void beep() override { ++requests; }
  void cancel() override {}
  int64_t requests = 0;
};

struct Setting {
  const char* name;
  AlarmOptions options;
  // The operator acknowledges this long after each start (0: never).
  int ackAfterTicks = 0;
};

const Setting kSettings[] = {
    {"plain", {}},
    {"delay 5 s", {5s}},
    {"deadband 0,3", {0ns, 0.3}},
    {"deadband 0,3, delay 5 s", {5s, 0.3}},
    {"latch, delay 5 s", {5s, 0, true}},
    {"plain, acknowledged after 30 s", {}, 300},
    {"latch, delay 5 s, acknowledged after 30 s", {5s, 0, true}, 300},
};
const double kNoise[] = {0.05, 0.3};

void BM_ChatterHour(benchmark::State& state) {
  const Setting& setting = kSettings[state.range(0)];
  const double noise = kNoise[state.range(1)];
  state.SetLabel(setting.name);
  const ChatterTrace trace(noise);
  Tcfg = CfgRecord{};
  Tcfg.xw = true;
  Tcfg.xw1 = ChatterTrace::kLower, Tcfg.xw2 = ChatterTrace::kUpper;
  RecordingView view;
  view.quiet = true;
  uint64_t starts = 0;
  int64_t requests = 0;
  for (auto _ : state) {
    AlarmSet alarms;
    alarms.configure({setting.options, {}, {}, {}, {}});
    CountingSounds sounds;
    const auto begin = std::chrono::steady_clock::time_point(1000s);
    const auto wall = std::chrono::system_clock::time_point(1'700'000'000s);
    int ackAt = -1;
    for (int i = 0; i < ChatterTrace::kTicks; ++i) {
      const auto offset = std::chrono::milliseconds(int64_t{i} * ChatterTrace::kPeriodMs);
      const TickTime now{begin + offset, wall + offset};
      if (i == ackAt) alarms.acknowledge(now, sounds);
      tx = trace.t[i];
      const uint64_t before = alarms[AlarmLabel1].starts();
      alarms.check(now, alarmInputs(view, alarms), view, sounds);
      if (setting.ackAfterTicks > 0 && alarms[AlarmLabel1].starts() > before)
        ackAt = i + setting.ackAfterTicks;
    }
    benchmark::DoNotOptimize(sounds.requests);
    starts = alarms[AlarmLabel1].starts();
    requests = sounds.requests;
  }
  // The trace is one hour long.
  state.counters["noise"] = noise;
  state.counters["starts/h"] = static_cast<double>(starts);
  state.counters["sounds/h"] = static_cast<double>(requests);
}
BENCHMARK(BM_ChatterHour)
    ->ArgNames({"setting", "noise"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
