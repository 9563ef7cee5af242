#include "measurement/pollcycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/guard.h"
#include "fakes/fake_joystick.h"
#include "fakes/recording_sounds.h"
#include "fakes/recording_view.h"
#include "measurement/sensorsettings.h"
#include "measurement/settings.h"

namespace {

// Runs the steps as the main window does, under a guard that hands back what ended them.
class CatchingGuard : public TickGuard {
 public:
  explicit CatchingGuard(PollCycle& cycle) : m_cycle(cycle) {}
  std::optional<std::string> guardSteps() override {
    try {
      m_cycle.steps('.');
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

 private:
  PollCycle& m_cycle;
};

class PollCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // X is half the joystick's Y axis, Y and Z its X and Z axes; X alarms above 30, sensor 2
    // signals.
    Tcfg = CfgRecord{};
    Tcfg.x_fun = Tcfg.y_fun = Tcfg.z_fun = 1;
    Tcfg.ax = 0.5;
    Tcfg.ay = Tcfg.az = 1;
    Tcfg.xw = true;
    Tcfg.xw1 = 10;
    Tcfg.xw2 = 30;
    tx = ty = tz = 0;
    view.signal = {false, true};
    setEscapedErrorHandler([this](const std::string& m) { escaped.push_back(m); });
  }
  void TearDown() override { setEscapedErrorHandler({}); }

  FakeJoystick joystick;
  RecordingView view;
  RecordingSounds sounds;
  PollCycle cycle{joystick, view, sounds};
  CatchingGuard guard{cycle};
  std::vector<std::string> escaped;
};

// What a tick that ends early does not decide stays as the last tick left it, in its record and
// in the state of each channel and sensor.
TEST_F(PollCycleTest, WhatATickDidNotDecideStaysAsTheLastOneLeftIt) {
  std::vector<TickRecord> got;
  cycle.addTickListener([&](const TickRecord& r) { got.push_back(r); });
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 100, 7, 2));
  cycle.tick(guard);  // X 50 in alarm, sensor 2 down and signalling
  joystick.pushCode(JOYERR_UNPLUGGED);
  cycle.tick(guard);
  Tcfg.y_fun = 0;  // 0/0 in Y, after the buttons were read
  Tcfg.ay = 0;
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(3, 60, 7, 1));
  cycle.tick(guard);
  ASSERT_EQ(got.size(), 3u);

  const std::array<bool, 5> firstAlarms{true, false, false, false, true};
  const struct {
    const char* name;
    uint32_t code;
    std::array<bool, 3> converted;
    std::array<bool, 2> sensor;
    bool completed;
    const char* fault;
  } rows[] = {
      {"read", JOYERR_NOERROR, {true, true, true}, {false, true}, true, ""},
      {"unplugged", JOYERR_UNPLUGGED, {}, {false, true}, false, ""},
      {"fault",
       JOYERR_NOERROR,
       {true, false, false},
       {true, false},
       false,
       "Invalid floating point operation"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(got[i].code, rows[i].code);
    EXPECT_EQ(got[i].converted, rows[i].converted);
    EXPECT_EQ(got[i].sensor, rows[i].sensor);
    EXPECT_EQ(got[i].alarm, firstAlarms);
    EXPECT_EQ(got[i].completed, rows[i].completed);
    EXPECT_EQ(got[i].fault, rows[i].fault);
  }
  EXPECT_EQ(got[2].t, (std::array<double, 3>{30, 0, 7}));

  EXPECT_EQ(cycle.ticks(), 3u);
  EXPECT_EQ(cycle.channel(0).converted, 2u);
  EXPECT_EQ(cycle.channel(1).converted, 1u);
  EXPECT_TRUE(cycle.channel(0).alarm);
  EXPECT_TRUE(cycle.sensor(0).checked);
  EXPECT_FALSE(cycle.sensor(1).checked);
  EXPECT_TRUE(cycle.sensor(1).alarm);
  EXPECT_TRUE(escaped.empty());
}

// A listener that throws is reported like any handler and the others still hear every tick and
// every announcement; a settings listener hears the settings in force when it is added.
TEST_F(PollCycleTest, EveryListenerHearsEachTickAndAnnouncementWhateverAnotherThrows) {
  int ticks = 0;
  cycle.addTickListener([](const TickRecord&) { throw std::runtime_error("tick listener"); });
  cycle.addTickListener([&](const TickRecord&) { ++ticks; });
  std::vector<std::string> heard;
  cycle.addSettingsListener([](const AppliedSettings&) { throw std::runtime_error("settings"); });
  AppliedSettings first;
  first.channelName[0] = "печь";
  first.pollInterval = 250;
  cycle.announce(first);
  cycle.addSettingsListener([&](const AppliedSettings& s) {
    heard.push_back(s.channelName[0] + ' ' + std::to_string(s.pollInterval));
  });
  AppliedSettings second = first;
  second.pollInterval = 0;
  cycle.announce(second);
  cycle.tick(guard);
  cycle.tick(guard);

  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(heard, (std::vector<std::string>{"печь 250", "печь 0"}));
  EXPECT_EQ(cycle.settings().pollInterval, 0);
  EXPECT_EQ(escaped, (std::vector<std::string>{"settings", "settings", "settings", "tick listener",
                                               "tick listener"}));
}

// The cycle with channel X's sensor watched, on a clock of the test's own: ticks 100 ms apart.
class SensorWatchTest : public PollCycleTest {
 protected:
  void SetUp() override {
    PollCycleTest::SetUp();
    view.sounds = &sounds;
    cycle.setSteadyClock([this] { return clock; });
    cycle.setStandardError([this](const std::string& line) { said.push_back(line); });
    cycle.addTickListener([this](const TickRecord& r) { records.push_back(r); });
    sensors.present = true;
    sensors.channel[0].watch = true;
  }
  void watch() { cycle.setSensors(sensors); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      cycle.tick(guard);
      clock += std::chrono::milliseconds(100);
    }
  }

  SensorSettings sensors;
  SensorFaultDetector::Time clock{};
  std::vector<std::string> said;
  std::vector<TickRecord> records;
};

struct FaultAlarmCase {
  const char* name;
  bool faultAlarm;
  std::array<bool, 5> red;
  const char* sounds;  // of the tick that raises the fault
};
void PrintTo(const FaultAlarmCase& c, std::ostream* os) { *os << c.name; }

class FaultAlarm : public SensorWatchTest, public testing::WithParamInterface<FaultAlarmCase> {};

// An open thermistor: X reads the top rail, 32767,5 degrees, far above its upper limit 30.
TEST_P(FaultAlarm, AFaultedChannelShowsNoTemperatureAndRaisesItsAlarmNotItsLimits) {
  const FaultAlarmCase& c = GetParam();
  sensors.faultAlarm = c.faultAlarm;
  watch();
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 65535, 7));
  // Until the fault has lasted 4 s the limits decide, as ever.
  ticks(40);
  EXPECT_EQ(view.value[0], "32767.5");
  EXPECT_TRUE(view.red()[0]);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::None);
  EXPECT_EQ(sounds.requests.size(), 40u);
  sounds.requests.clear();
  view.log.clear();
  ticks(1);
  EXPECT_EQ(view.value[0], kNoReadingText);
  EXPECT_EQ(std::count(view.log.begin(), view.log.end(), "fault X high 65535"), 1);
  EXPECT_EQ(records.back().sensorFault,
            (std::array{FaultCause::High, FaultCause::None, FaultCause::None}));
  EXPECT_EQ(view.red(), c.red);
  EXPECT_EQ(sounds.text(), c.sounds);
  // The gauge goes on as computed; the fault is told once.
  EXPECT_EQ(view.gauge[0], 100);
  view.log.clear();
  ticks(5);
  EXPECT_EQ(std::count_if(view.log.begin(), view.log.end(),
                          [](const std::string& e) { return e.starts_with("fault"); }),
            0);
}

INSTANTIATE_TEST_SUITE_P(SensorWatch, FaultAlarm,
                         testing::Values(FaultAlarmCase{"fault alarm on",
                                                        true,
                                                        {true, false, false, false, false},
                                                        "stop"},
                                         FaultAlarmCase{"fault alarm off", false, {}, ""}),
                         [](const testing::TestParamInfo<FaultAlarmCase>& i) {
                           return std::string(i.param.faultAlarm ? "FaultAlarmOn"
                                                                 : "FaultAlarmOff");
                         });

// c*x + d is 0 at X's reading: for a watched channel that is its sensor's fault, the tick goes
// on; an unwatched channel's fault ends the tick as ever.
TEST_F(SensorWatchTest, AFormulaThatFaultsAtAWatchedChannelsReadingIsItsSensorsFault) {
  watch();
  Tcfg.x_fun = 0;
  Tcfg.ax = 0, Tcfg.bx = 1, Tcfg.cx = 1, Tcfg.dx = -1000;
  tx = 12.5;
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 1000, 7));
  ticks(41);
  EXPECT_TRUE(escaped.empty());
  EXPECT_TRUE(records.back().completed);
  EXPECT_EQ(records.back().fault, "");
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::Range);
  EXPECT_EQ(tx, 12.5);
  EXPECT_EQ(view.value[1], "0");
  // So is a temperature too large for its value text to be rounded.
  Tcfg.x_fun = 1;
  Tcfg.ax = 1e18;
  watch();
  ticks(41);
  EXPECT_TRUE(escaped.empty());
  EXPECT_TRUE(records.back().completed);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::Range);
  EXPECT_EQ(tx, 12.5);

  // Unwatched, the temperature's gauge position cannot be rounded and the tick ends there.
  sensors.channel[0].watch = false;
  watch();
  ticks(1);
  EXPECT_EQ(records.back().fault, "Invalid floating point operation");
  EXPECT_FALSE(records.back().completed);
}

TEST_F(SensorWatchTest, UnplugStartsAfreshAndAnotherScaleIsSaidAtEachFirstRead) {
  // The driver set X's axis (Y) from 0..1100 at load; X was calibrated on 0..1023.
  joystick.scales[1] = {AxisScale::Source::Node, 0, 1100};
  cycle.setCalibratedScale(0, AxisScale{AxisScale::Source::Node, 0, 1023});
  sensors.channel[0].rescale = false;
  watch();
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 500, 7));
  ticks(3);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::Scale);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("Канал X: шкала оси 0..1100, а калибровали по шкале 0..1023"))
      << said[0];
  EXPECT_EQ(joystick.readingScales[1], std::nullopt);
  // Away: no fault of a sensor; back: the scale is looked at again, and the fault is back at
  // once.
  joystick.pushCode(JOYERR_UNPLUGGED);
  ticks(1);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::None);
  ticks(1);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::Scale);
  EXPECT_EQ(said.size(), 2u);

  // Rescaled: the driver reads X's axis on the calibrated scale, the fault ends as valid
  // readings last; the other channels are read on their own.
  sensors.channel[0].rescale = true;
  watch();
  EXPECT_EQ(joystick.readingScales[1], (AxisScale{AxisScale::Source::Node, 0, 1023}));
  EXPECT_EQ(joystick.readingScales[0], std::nullopt);
  ticks(1);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::None);
  EXPECT_EQ(records.back().readingScale[0], (AxisScale{AxisScale::Source::Node, 0, 1023}));
  ASSERT_EQ(said.size(), 3u);
  EXPECT_TRUE(said[2].ends_with("показания пересчитываются по шкале калибровки")) << said[2];
}

TEST_F(SensorWatchTest, StoppedPollingHoldsTheDelays) {
  watch();
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 65535, 7));
  ticks(21);  // 2 s at the rail
  cycle.setPollInterval(0);
  clock += std::chrono::minutes(10);
  cycle.setPollInterval(100);
  ticks(20);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::None);
  ticks(1);
  EXPECT_EQ(records.back().sensorFault[0], FaultCause::High);
}

// The alarms the cycle keeps: X latched with a 0,3 s delay, at 50 (out) or 20 (in).
class KeptAlarmsTest : public SensorWatchTest {
 protected:
  void SetUp() override {
    SensorWatchTest::SetUp();
    sensors.channel[0].watch = false;
    sensors.alarm[0] = {0.3, 0, true};
    watch();
  }
  void at(uint32_t axis, int n) {
    joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, axis, 7));
    ticks(n);
  }
};

TEST_F(KeptAlarmsTest, AcknowledgingShowsAtOnceStopsTheSoundAndIsRecordedOnce) {
  at(100, 3);
  EXPECT_FALSE(view.red()[0]);  // 0,2 s out so far
  at(100, 1);
  EXPECT_TRUE(view.red()[0]);
  EXPECT_EQ(view.phase[0], AlarmPhase::Unacknowledged);
  EXPECT_EQ(view.phaseSince[0], records.back().time);
  at(40, 5);  // back in range: held while its window has 0,3 s out, then latched
  EXPECT_EQ(cycle.alarms()[0].phase(), AlarmPhase::Returned);
  EXPECT_TRUE(view.red()[0]);
  EXPECT_TRUE(records.back().alarm[0]);
  EXPECT_EQ(records.back().unacknowledged, (std::array<bool, 5>{true}));
  const std::string sounded = "stop stop stop stop stop stop";
  EXPECT_EQ(sounds.text(), sounded);

  EXPECT_TRUE(cycle.acknowledge());
  EXPECT_FALSE(view.red()[0]);
  EXPECT_EQ(view.phase[0], AlarmPhase::Normal);
  EXPECT_EQ(sounds.cancels, 1);
  EXPECT_FALSE(cycle.acknowledge());
  at(40, 2);
  ASSERT_TRUE(records[records.size() - 2].acknowledged.has_value());
  EXPECT_EQ(*records[records.size() - 2].acknowledged, view.phaseSince[0]);
  EXPECT_FALSE(records.back().acknowledged.has_value());
  EXPECT_EQ(records.back().unacknowledged, (std::array<bool, 5>{}));
  EXPECT_EQ(sounds.text(), sounded);
  // A new alarm sounds again.
  at(100, 4);
  EXPECT_EQ(sounds.text(), sounded + " stop");
}

// Ticks without a reading count for none of the delay, nor do they change its alarm.
TEST_F(KeptAlarmsTest, ATickWithoutAReadingCountsNothingForTheDelay) {
  at(100, 1);
  for (int i = 0; i < 5; ++i) {
    joystick.pushCode(JOYERR_UNPLUGGED);
    ticks(1);
  }
  at(100, 1);
  EXPECT_FALSE(view.red()[0]);
  at(100, 3);
  EXPECT_TRUE(view.red()[0]);
}

// The extremes leave out a faulted sensor's value and start afresh on a reset.
TEST_F(KeptAlarmsTest, ExtremesSinceResetWithoutAFaultedSensorsValue) {
  sensors.channel[1].watch = true;  // on the joystick's X axis, which the device lacks
  joystick.scales[0].source = AxisScale::Source::Missing;
  watch();
  const auto reset = std::chrono::system_clock::now();
  cycle.resetExtremes();
  ASSERT_TRUE(view.extremes[0].has_value());
  EXPECT_TRUE(view.extremes[0]->empty());
  EXPECT_GE(view.extremes[0]->since(), reset);
  at(60, 1);
  at(20, 1);
  const auto minAt = records.back().time;
  at(90, 1);
  at(40, 1);
  ASSERT_TRUE(view.extremes[0].has_value());
  EXPECT_EQ(view.extremes[0]->min(), 10);
  EXPECT_EQ(view.extremes[0]->minAt(), minAt);
  EXPECT_EQ(view.extremes[0]->max(), 45);
  EXPECT_EQ(records.back().sensorFault[1], FaultCause::Missing);
  EXPECT_TRUE(view.extremes[1]->empty());
  EXPECT_EQ(view.extremes[2]->min(), 7);
  cycle.resetExtremes();
  at(60, 1);
  EXPECT_EQ(view.extremes[0]->min(), 30);
  EXPECT_EQ(view.extremes[0]->max(), 30);
}

}  // namespace
