// One poll tick with the fake driver and a view that does nothing, against one bare read of an
// SDL virtual joystick: how much of a tick is the program's own work. The poll cycle's tick with
// and without its sensors watched, with the allocations of each tick counted.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "fakes/fake_joystick.h"
#include "fakes/recording_sounds.h"
#include "fakes/recording_view.h"
#include "measurement/poll.h"
#include "measurement/pollcycle.h"
#include "measurement/sensorfault.h"
#include "measurement/settings.h"
#include "platform/sdl_joystick.h"

// Every allocation of the process, counted.
std::atomic<uint64_t> g_allocations{0};

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A calibration like the example's: one channel of each kind, alarms on, all in range.
void calibrate() {
  Tcfg = CfgRecord{};
  Tcfg.x_fun = 1, Tcfg.ax = 0.01, Tcfg.bx = -50;
  Tcfg.y_fun = 0, Tcfg.ay = -20, Tcfg.by = 400000, Tcfg.cy = 1, Tcfg.dy = 1000;
  Tcfg.z_fun = 2, Tcfg.az = 10, Tcfg.bz = 1e8, Tcfg.cz = 30000;
  Tcfg.xw = Tcfg.yw = Tcfg.zw = true;
  Tcfg.xw1 = Tcfg.yw1 = Tcfg.zw1 = -1000;
  Tcfg.xw2 = Tcfg.yw2 = Tcfg.zw2 = 1000;
}

// The calibration, the fake driver's steady record, and a view and sounds that keep nothing.
struct QuietTick {
  QuietTick() {
    calibrate();
    joy.setFallback(JOYERR_NOERROR, FakeJoystick::record(31000, 33000, 35000, 1));
    view.quiet = true;
    sounds.quiet = true;
  }
  FakeJoystick joy;
  RecordingView view;
  RecordingSounds sounds;
};

void BM_PollTick(benchmark::State& state) {
  QuietTick q;
  for (auto _ : state) {
    pollTick(q.joy, q.view, q.sounds, ',');
    benchmark::DoNotOptimize(tx);
  }
}
BENCHMARK(BM_PollTick);

// Runs the steps as the main window does, without a box to report to.
class BenchGuard : public TickGuard {
 public:
  explicit BenchGuard(PollCycle& cycle) : m_cycle(cycle) {}
  std::optional<std::string> guardSteps() override {
    try {
      m_cycle.steps(',');
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }

 private:
  PollCycle& m_cycle;
};

// A whole tick of the poll cycle, its three sensors watched and well (range 0) or not watched
// (range 1), with a listener that takes the record; "allocs/tick" counts what the tick
// allocates, "completed" the ticks that ran to their end.
void BM_CycleTick(benchmark::State& state) {
  QuietTick q;
  PollCycle cycle(q.joy, q.view, q.sounds);
  if (state.range(0) == 0) {
    SensorSettings sensors;
    sensors.present = true;
    for (ChannelWatch& w : sensors.channel) {
      w.watch = true;
      // The readings never change here: a stuck time would fault them all.
      w.tMin = -1000;
      w.tMax = 1000;
    }
    cycle.setSensors(sensors);
  }
  SensorFaultDetector::Time now{};
  cycle.setSteadyClock([&now] { return now += std::chrono::milliseconds(1); });
  uint64_t seen = 0;
  cycle.addTickListener([&seen](const TickRecord& r) { seen += r.completed; });
  BenchGuard guard(cycle);
  for (int i = 0; i < 100; ++i) cycle.tick(guard);  // the texts have their room
  const uint64_t before = g_allocations.load();
  for (auto _ : state) cycle.tick(guard);
  state.counters["allocs/tick"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
  state.counters["completed"] =
      benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CycleTick)->Arg(0)->Arg(1)->ArgNames({"unwatched"});

// One channel's detector on one reading.
void BM_SensorFaultDetector(benchmark::State& state) {
  SensorFaultDetector d;
  ChannelWatch watch;
  watch.watch = true;
  watch.tMax = 100;
  watch.stuckSeconds = 30;
  d.configure(watch, 4, 10);
  ChannelReading r;
  r.conversion = ChannelReading::Conversion::Converted;
  r.t = 25;
  SensorFaultDetector::Time now{};
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    r.reading = 30000 + static_cast<int32_t>(now.count() / 1000000 % 3);
    benchmark::DoNotOptimize(d.update(r, now += std::chrono::milliseconds(1), {}));
  }
  state.counters["allocs/tick"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SensorFaultDetector);

void BM_SdlRead(benchmark::State& state) {
  SdlJoystick driver;
  JoyInfo info;
  driver.joyGetPos(0, info);  // starts SDL's joystick subsystem
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 3, 2, 0);
  SDL_Joystick* stick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (stick == nullptr) {
    state.SkipWithError("no SDL virtual joystick");
    return;
  }
  SDL_JoystickSetVirtualAxis(stick, 0, 1234);
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.joyGetPos(0, info));
    benchmark::DoNotOptimize(info);
  }
  SDL_JoystickClose(stick);
  SDL_JoystickDetachVirtual(index);
}
BENCHMARK(BM_SdlRead);

}  // namespace

BENCHMARK_MAIN();
