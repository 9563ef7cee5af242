#include "measurement/alarmstate.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "fakes/chatter_trace.h"
#include "fakes/recording_sounds.h"
#include "fakes/recording_view.h"
#include "measurement/poll.h"
#include "measurement/settings.h"
#include "row_name.h"

namespace {

using namespace std::chrono_literals;

// The fake clock: tick `i` of a 100 ms poll (any other period in ms).
TickTime at(int i, int periodMs = 100) {
  const auto offset = std::chrono::milliseconds(int64_t{i} * periodMs);
  return {std::chrono::steady_clock::time_point(1000s + offset),
          std::chrono::system_clock::time_point(1'700'000'000s + offset)};
}

// Channel X from 10 to 30 °C with its alarm on, the others off.
void limitsX() {
  Tcfg = CfgRecord{};
  Tcfg.xw = true;
  Tcfg.xw1 = 10, Tcfg.xw2 = 30;
}

char phaseLetter(AlarmPhase p) { return "NUAR"[static_cast<int>(p)]; }

struct TraceCase {
  const char* name;
  AlarmOptions options;
  std::vector<double> t;  // tx tick by tick
  // Ticks before which the operator acknowledges.
  std::set<int> acks;
  // Tick by tick: the phase (Normal, Unacknowledged, Acknowledged, Returned), the colour (R:
  // red) and the sound requested (S: the critical stop).
  const char* phases;
  const char* red;
  const char* sounds;
  int starts;
  // Sounds stopped by acknowledging.
  int cancels = 0;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

const AlarmOptions kPlain{};
const AlarmOptions kDelay400{400ms};
const AlarmOptions kDeadband{0ns, 0.5};
const AlarmOptions kLatch{0ns, 0, true};

const TraceCase kTraces[] = {
    {"plain: every tick decides afresh",
     kPlain,
     {20, 31, 31, 20, 31, 20, 9.99},
     {},
     "NUURURU",
     ".RR.R.R",
     ".SS.S.S",
     3},
    {"plain: the limits themselves are in range",
     kPlain,
     {30, 30.01, 30, 10},
     {},
     "NURR",
     ".R..",
     ".S..",
     1},
    {"delay: raised once crossed that long, ended once held less than that",
     kDelay400,
     {31, 31, 31, 31, 31, 31, 20, 20, 20, 20, 20, 20},
     {},
     "NNNNUUUUUUUR",
     "....RRRRRRR.",
     "....SSSSSSS.",
     1},
    {"delay: crossings add up within twice the delay",
     kDelay400,
     {31, 31, 31, 20, 31, 31},
     {},
     "NNNNNU",
     ".....R",
     ".....S",
     1},
    {"delay: crossings farther apart than the window raise nothing",
     kDelay400,
     {31, 31, 20, 20, 20, 20, 20, 20, 31, 31, 20},
     {},
     "NNNNNNNNNNN",
     "...........",
     "...........",
     0},
    {"delay: short dips keep a raised alarm",
     kDelay400,
     {31, 31, 31, 31, 31, 20, 31, 20, 31, 20, 20},
     {},
     "NNNNUUUUUUU",
     "....RRRRRRR",
     "....SSSSSSS",
     1},
    {"deadband: held above until back inside by it",
     kDeadband,
     {31, 29.8, 29.5, 29.4, 29.8, 31},
     {},
     "UURRRU",
     "RR...R",
     "SS...S",
     2},
    {"deadband: held below as well", kDeadband, {9, 10.3, 10.6}, {}, "UUR", "RR.", "SS.", 1},
    {"deadband wider than half the span ends in the middle",
     {0ns, 15},
     {31, 25, 20.5, 20},
     {},
     "UUUR",
     "RRR.",
     "SSS.",
     1},
    {"latch: red and sounding until acknowledged",
     kLatch,
     {31, 20, 20, 31, 20},
     {},
     "URRUR",
     "RRRRR",
     "SSSSS",
     2},
    {"latch: acknowledged after the end goes back to normal",
     kLatch,
     {31, 20, 20, 20},
     {2},
     "URNN",
     "RR..",
     "SS..",
     1,
     1},
    {"acknowledged while raised: red and silent, a new alarm sounds again",
     kPlain,
     {31, 31, 31, 20, 31},
     {1},
     "UAANU",
     "RRR.R",
     "S...S",
     2,
     1},
    {"acknowledged after the end, unlatched: nothing to stop",
     kPlain,
     {31, 20, 20},
     {2},
     "URN",
     "R..",
     "S..",
     1},
    {"acknowledging in normal or twice changes nothing",
     kPlain,
     {20, 31, 31, 31},
     {1, 2, 3},
     "NUAA",
     ".RRR",
     ".S..",
     1,
     1},
    {"delay, deadband and latch together",
     {200ms, 0.5, true},
     {31, 31, 31, 29.8, 29.4, 20, 20, 20, 31},
     {},
     "NNUUUUURR",
     "..RRRRRRR",
     "..SSSSSSS",
     1},
};

class Trace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(Trace, PhasesColoursAndSoundsTickByTick) {
  const TraceCase& c = GetParam();
  limitsX();
  AlarmSet alarms;
  alarms.configure({c.options, {}, {}, {}, {}});
  RecordingSounds sounds;
  RecordingView view;
  std::string phases, red, played;
  for (int i = 0; i < static_cast<int>(c.t.size()); ++i) {
    if (c.acks.count(i)) alarms.acknowledge(at(i), sounds);
    tx = c.t[i];
    const size_t before = sounds.requests.size();
    alarms.check(at(i), alarmInputs(view, alarms), view, sounds);
    phases += phaseLetter(alarms[AlarmLabel1].phase());
    red += view.red()[AlarmLabel1] ? 'R' : '.';
    played += sounds.requests.size() > before ? 'S' : '.';
  }
  EXPECT_EQ(phases, c.phases);
  EXPECT_EQ(red, c.red);
  EXPECT_EQ(played, c.sounds);
  EXPECT_EQ(sounds.text().find("beep"), std::string::npos);
  EXPECT_EQ(alarms[AlarmLabel1].starts(), static_cast<uint64_t>(c.starts));
  EXPECT_EQ(sounds.cancels, c.cancels);
}

INSTANTIATE_TEST_SUITE_P(AlarmSet, Trace, ::testing::ValuesIn(kTraces), ByRowName());

TEST(AlarmSet, AcknowledgingSaysWhetherAnythingWasWaiting) {
  limitsX();
  Tcfg.yw = true, Tcfg.yw1 = 10, Tcfg.yw2 = 30;
  AlarmSet alarms;
  alarms.configure({kPlain, kLatch, {}, {}, {}});
  RecordingSounds sounds;
  RecordingView view;
  tx = ty = 20;
  alarms.check(at(0), alarmInputs(view, alarms), view, sounds);
  EXPECT_FALSE(alarms.anyUnacknowledged());
  EXPECT_FALSE(alarms.acknowledge(at(0), sounds));
  ty = 31;  // only the latched Y
  alarms.check(at(1), alarmInputs(view, alarms), view, sounds);
  ty = 20;
  alarms.check(at(2), alarmInputs(view, alarms), view, sounds);
  EXPECT_TRUE(alarms.anyUnacknowledged());
  EXPECT_EQ(alarms[AlarmLabel2].phase(), AlarmPhase::Returned);
  EXPECT_EQ(alarms[AlarmLabel2].since(), at(2).wall);
  EXPECT_TRUE(alarms.acknowledge(at(3), sounds));
  EXPECT_FALSE(alarms.anyUnacknowledged());
  EXPECT_EQ(alarms[AlarmLabel2].phase(), AlarmPhase::Normal);
  EXPECT_EQ(alarms[AlarmLabel2].since(), at(3).wall);
  EXPECT_EQ(alarms[AlarmLabel1].since(), at(0).wall);  // normal since the first tick
  EXPECT_EQ(sounds.cancels, 1);
}

// Sensors have a delay and a latch too; switched off, an alarm is out of service at once.
TEST(AlarmSet, SensorsWithDelayAndLatch) {
  Tcfg = CfgRecord{};
  AlarmSet alarms;
  alarms.configure({kPlain, kPlain, kPlain, {200ms}, kLatch});
  RecordingSounds sounds;
  RecordingView view;
  struct Step {
    std::array<bool, 2> checked, signal;
    const char* red;  // sens1, sens2
  };
  const Step steps[] = {
      {{true, false}, {true, true}, ".."},   {{true, false}, {true, true}, ".."},
      {{true, false}, {true, true}, "R."},   {{false, false}, {true, true}, "R."},
      {{false, true}, {true, true}, "RR"},   {{false, false}, {true, true}, "RR"},
      {{false, false}, {true, false}, ".."}, {{true, false}, {false, true}, ".."},
  };
  std::string got, want, played;
  for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
    view.sens = steps[i].checked;
    view.signal = steps[i].signal;
    const size_t before = sounds.requests.size();
    alarms.check(at(i), alarmInputs(view, alarms), view, sounds);
    got += view.red()[AlarmSens1] ? 'R' : '.';
    got += view.red()[AlarmSens2] ? 'R' : '.';
    got += ' ';
    want += steps[i].red;
    want += ' ';
    played += sounds.requests.size() > before ? 'b' : '.';
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(played, "..bbbb..");
  EXPECT_EQ(sounds.text(), "beep beep beep beep beep beep");
  EXPECT_FALSE(alarms.anyUnacknowledged());
}

// With nothing set, the alarms are alarmcheck's: the same writes and sounds in the same order on
// every tick, whatever the five inputs do.
TEST(AlarmSet, NothingSetIsAlarmchecksRule) {
  Tcfg = CfgRecord{};
  Tcfg.xw = Tcfg.yw = Tcfg.zw = true;
  Tcfg.xw1 = Tcfg.yw1 = 0, Tcfg.xw2 = Tcfg.yw2 = 30;
  Tcfg.zw1 = 29, Tcfg.zw2 = 28;  // the lower limit above the upper: always out
  const ChatterTrace calm(0.05), noisy(0.3, 7);
  AlarmSet alarms;
  alarms.configure({});
  RecordingSounds checkSounds, sounds;
  RecordingView checkView, view;
  checkView.sounds = &checkSounds;
  view.sounds = &sounds;
  size_t requests = 0;
  for (int i = 0; i < ChatterTrace::kTicks; ++i) {
    view.log.clear(), checkView.log.clear();
    sounds.requests.clear(), checkSounds.requests.clear();
    tx = calm.t[i], ty = noisy.t[i], tz = noisy.t[(i + 5000) % ChatterTrace::kTicks];
    // Sensor 1 pressed now and then, sensor 2 held; the switches toggled slowly.
    view.sens = checkView.sens = {i % 7 < 3, i % 7 >= 5};
    view.signal = checkView.signal = {(i / 1000) % 2 == 0, (i / 1500) % 3 != 0};
    alarmcheck(checkView, checkSounds);
    alarms.check(at(i), alarmInputs(view, alarms), view, sounds);
    if (view.log != checkView.log || sounds.requests != checkSounds.requests) {
      ADD_FAILURE() << "tick " << i;
      break;
    }
    requests += sounds.requests.size();
  }
  EXPECT_GT(requests, 36000u);
}

struct ChatterCase {
  const char* name;
  AlarmOptions options;
  double noise;
  // Starts over the hour at most (0: fewer than without options); exactly when `exact`.
  uint64_t maxStarts = 0;
  bool exact = false;
};

void PrintTo(const ChatterCase& c, std::ostream* os) { *os << c.name; }

// Two starts per excursion at most with a delay, one with a deadband as wide as the noise too.
const ChatterCase kChatter[] = {
    {"plain, calm", {}, 0.05},
    {"plain, game port", {}, 0.3},
    {"5 s delay, calm", {5s}, 0.05, 4},
    {"5 s delay, game port", {5s}, 0.3, 4},
    {"deadband, game port", {0ns, 0.6}, 0.3},
    {"deadband and 5 s delay, calm", {5s, 0.3}, 0.05, 2, true},
    {"deadband and 5 s delay, game port", {5s, 0.3}, 0.3, 2, true},
    {"latch and 5 s delay, game port", {5s, 0, true}, 0.3, 4},
};

class Chatter : public ::testing::TestWithParam<ChatterCase> {};

// Both real excursions are caught at their top and nothing is red far from them; what the
// options buy is fewer starts. Every red tick unacknowledged requests its sound, no other does.
TEST_P(Chatter, RealExcursionsOnlyAndFewerStarts) {
  const ChatterCase& c = GetParam();
  limitsX();
  Tcfg.xw1 = ChatterTrace::kLower, Tcfg.xw2 = ChatterTrace::kUpper;
  const ChatterTrace trace(c.noise);
  AlarmSet alarms;
  alarms.configure({c.options, {}, {}, {}, {}});
  RecordingSounds sounds;
  RecordingView view;
  uint64_t edges = 0;
  bool wasOut = false;
  for (int i = 0; i < ChatterTrace::kTicks; ++i) {
    tx = trace.t[i];
    const bool out = tx > ChatterTrace::kUpper;
    edges += out && !wasOut;
    wasOut = out;
    const size_t before = sounds.requests.size();
    alarms.check(at(i), alarmInputs(view, alarms), view, sounds);
    const bool red = view.red()[AlarmLabel1];
    ASSERT_EQ(sounds.requests.size() > before, red) << "tick " << i;
    const double minute = i / 600.0;
    const bool nearExcursion = (minute >= 10 && minute < 28) || (minute >= 38 && minute < 56);
    if (!nearExcursion && !c.options.latch) {
      ASSERT_FALSE(red) << "tick " << i;
    }
    if (i == 19 * 600 || i == 47 * 600) {
      EXPECT_TRUE(red) << "top at tick " << i;
    }
  }
  const uint64_t starts = alarms[AlarmLabel1].starts();
  EXPECT_GE(starts, 2u);
  if (c.options == AlarmOptions{}) {
    EXPECT_EQ(starts, edges);
  } else if (c.exact) {
    EXPECT_EQ(starts, c.maxStarts);
  } else if (c.maxStarts > 0) {
    EXPECT_LE(starts, c.maxStarts);
  } else {
    EXPECT_LT(starts, edges);
  }
}

INSTANTIATE_TEST_SUITE_P(AlarmSet, Chatter, ::testing::ValuesIn(kChatter), ByRowName());

// Time without ticks (polling stopped, a tick ended early) counts for nothing; a stalled tick's
// time does, as far as the window reaches.
TEST(AlarmMachine, OnlyTimeBetweenSamplesCounts) {
  const AlarmInput out{true, true, true}, in{true, false, false};
  AlarmMachine stalled, stopped;
  stalled.configure({400ms});
  stopped.configure({400ms});
  stalled.update(at(0), out);
  stopped.update(at(0), out);
  stopped.interrupt();
  stalled.update(at(100), out);
  stopped.update(at(100), out);
  EXPECT_TRUE(stalled.raised());
  EXPECT_FALSE(stopped.raised());
  // The 10 s stall counts as the 800 ms window: kept while 400 ms of it and the last tick remain.
  for (int i = 101; i <= 105; ++i) stalled.update(at(i), in);
  EXPECT_TRUE(stalled.raised());
  stalled.update(at(106), in);
  EXPECT_EQ(stalled.phase(), AlarmPhase::Returned);
}

// An Apply that leaves the delay as it was keeps its count; a new delay starts it afresh.
TEST(AlarmMachine, ApplyKeepsTheCountOfAnUnchangedDelay) {
  const AlarmInput out{true, true, true};
  AlarmMachine same, changed;
  same.configure({400ms});
  changed.configure({400ms});
  for (int i = 0; i < 3; ++i) {
    same.update(at(i), out);
    changed.update(at(i), out);
  }
  same.configure({400ms, 0, true});
  changed.configure({300ms});
  same.update(at(4), out);
  changed.update(at(4), out);
  EXPECT_TRUE(same.raised());
  EXPECT_FALSE(changed.raised());
  EXPECT_TRUE(same.options().latch);
}

TEST(Extremes, LowestAndHighestWithTheirTimesSinceReset) {
  Extremes e;
  e.reset(at(0).wall);
  EXPECT_TRUE(e.empty());
  const double temps[] = {20, 18.5, 25, 18.5, 25, 19};
  for (int i = 0; i < 6; ++i) e.add(temps[i], at(i + 1).wall);
  EXPECT_FALSE(e.empty());
  EXPECT_EQ(e.min(), 18.5);
  EXPECT_EQ(e.minAt(), at(2).wall);  // the first time it was reached
  EXPECT_EQ(e.max(), 25);
  EXPECT_EQ(e.maxAt(), at(3).wall);
  EXPECT_EQ(e.since(), at(0).wall);
  e.reset(at(10).wall);
  e.add(21, at(11).wall);
  EXPECT_EQ(e.min(), 21);
  EXPECT_EQ(e.max(), 21);
  EXPECT_EQ(e.since(), at(10).wall);
}

}  // namespace
