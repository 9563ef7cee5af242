#include "publishing/mqttstate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "measurement/joystick.h"
#include "python_json.h"

namespace {

using std::chrono::system_clock;

TickRecord completedTick(double tx) {
  TickRecord r;
  r.code = JOYERR_NOERROR;
  r.joy = {100, 65535, 7, 1};
  r.converted = {true, true, true};
  r.t = {tx, 20.5, -3};
  r.alarm = {true, false, false, true, false};
  r.sensor = {true, false};
  r.completed = true;
  return r;
}

TickRecord awayTick(double tx) {
  TickRecord r = completedTick(tx);
  r.code = JOYERR_UNPLUGGED;
  r.completed = false;
  r.converted = {};
  return r;
}

TickRecord faultTick(double tx) {
  TickRecord r = completedTick(tx);
  r.converted = {true, false, false};
  r.completed = false;
  r.fault = "Floating point division by zero";
  return r;
}

// What a state says after some ticks, as the page would: the rows are the page's own rules.
TEST(StateTracker, SaysWhatThePageShows) {
  const struct {
    const char* name;
    std::vector<TickRecord> ticks;
    bool polling;
    bool temperatures, axes, sensors, alarms;
  } rows[] = {
      {"before the first tick", {}, true, false, false, false, false},
      {"a completed tick", {completedTick(25)}, true, true, true, true, true},
      {"joystick away", {completedTick(25), awayTick(25)}, true, false, false, false, false},
      {"a fault: the buttons it read",
       {completedTick(25), faultTick(25)},
       true,
       false,
       false,
       true,
       false},
      {"polling stopped", {completedTick(25)}, false, false, false, true, false},
      {"back after the joystick came back",
       {awayTick(0), completedTick(25)},
       true,
       true,
       true,
       true,
       true},
  };
  for (const auto& r : rows) {
    StateTracker tracker;
    for (const TickRecord& t : r.ticks) tracker.add(t);
    const auto time = system_clock::now();
    const StateSample s = tracker.sample(r.polling, time);
    EXPECT_EQ(s.time, time) << r.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.temperature[i].has_value(), r.temperatures) << r.name;
    EXPECT_EQ(s.axis.has_value(), r.axes) << r.name;
    EXPECT_EQ(s.sensor.has_value(), r.sensors) << r.name;
    EXPECT_EQ(s.alarm.has_value(), r.alarms) << r.name;
    if (r.temperatures) {
      EXPECT_EQ(*s.temperature[0], 25);
      EXPECT_EQ(*s.temperature[1], 20.5);
    }
    if (r.axes) {
      // The driver's 32-bit values as the signed ones the settings window shows.
      EXPECT_EQ((*s.axis)[0], 100);
      EXPECT_EQ((*s.axis)[1], 65535);
      EXPECT_EQ((*s.axis)[2], 7);
    }
    if (r.sensors) {
      EXPECT_EQ(*s.sensor, (std::array<bool, 2>{true, false})) << r.name;
    }
    if (r.alarms) {
      EXPECT_EQ(*s.alarm, (std::array<bool, 5>{true, false, false, true, false})) << r.name;
    }
  }
}

// A channel that is not converted (formula kind -1) has no temperature until it once was; from
// then on it shows the value it keeps, as the window does.
TEST(StateTracker, AChannelNeverConvertedHasNoTemperature) {
  StateTracker tracker;
  TickRecord r = completedTick(25);
  r.converted = {true, false, true};
  tracker.add(r);
  StateSample s = tracker.sample(true, r.time);
  EXPECT_TRUE(s.temperature[0].has_value());
  EXPECT_FALSE(s.temperature[1].has_value());
  EXPECT_TRUE(s.temperature[2].has_value());

  r.converted = {true, true, true};
  tracker.add(r);
  r.converted = {true, false, true};
  tracker.add(r);
  s = tracker.sample(true, r.time);
  ASSERT_TRUE(s.temperature[1].has_value());
  EXPECT_EQ(*s.temperature[1], 20.5);
}

class StateJson : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    m_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
  }
  void TearDown() override {
    if (m_tz)
      setenv("TZ", m_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> m_tz;
};

TEST_F(StateJson, AFullStateParsesWithItsFields) {
  StateTracker tracker;
  TickRecord r = completedTick(23.45);
  // 2026-12-22 06:15:03.250 UTC
  r.time = system_clock::time_point(std::chrono::milliseconds(1797920103250));
  tracker.add(r);
  const std::string json = stateJson(tracker.sample(true, r.time));
  EXPECT_EQ(pythonJson(json,
                       "d['time'], d['temperature'], d['axis'], d['sensor'], d['alarm'], "
                       "sorted(d)"),
            "2026-12-22T09:15:03.250+03:00 {'x': 23.45, 'y': 20.5, 'z': -3} "
            "{'x': 100, 'y': 65535, 'z': 7} {'s1': True, 's2': False} "
            "{'x': True, 'y': False, 'z': False, 's1': True, 's2': False} "
            "['alarm', 'axis', 'sensor', 'temperature', 'time']")
      << json;
  EXPECT_NE(json.find("\"x\":23.45"), std::string::npos) << json;
}

// What is not known is left out of its object, which stays: a template reading a member of it
// finds it missing rather than failing on a missing object.
TEST_F(StateJson, WhatIsNotMeasuredIsLeftOut) {
  StateTracker tracker;
  tracker.add(awayTick(25));
  const std::string json = stateJson(tracker.sample(true, system_clock::now()));
  EXPECT_EQ(pythonJson(json, "d['temperature'], d['axis'], d['sensor'], d['alarm']"), "{} {} {} {}")
      << json;
}

// Sensor faults and acknowledgement states appear only where set.
TEST_F(StateJson, FaultsAndAcknowledgementsWhereSet) {
  StateSample s;
  s.sensorFault = {std::string_view("high"), std::nullopt, std::string_view()};
  s.acknowledgement[0] = "unacknowledged";
  s.acknowledgement[4] = "normal";
  const std::string json = stateJson(s);
  EXPECT_EQ(pythonJson(json, "d['sensor_fault'], d['acknowledgement']"),
            "{'x': 'high', 'z': None} {'x': 'unacknowledged', 's2': 'normal'}")
      << json;
  EXPECT_EQ(pythonJson(stateJson(StateSample{}), "'sensor_fault' in d, 'acknowledgement' in d"),
            "False False");
}

}  // namespace

// As the page: a watched channel says its fault's code (empty while it reads well), and a
// faulted channel has no temperature; a channel that is not watched says nothing of faults.
TEST(StateTracker, WatchedSensorsSayTheirFaultAndAFaultedOneHasNoTemperature) {
  StateTracker tracker;
  tracker.watch({true, true, false});
  TickRecord r = completedTick(25);
  r.sensorFault = {FaultCause::High, FaultCause::None, FaultCause::None};
  tracker.add(r);
  StateSample s = tracker.sample(true, r.time);
  ASSERT_TRUE(s.sensorFault[0].has_value());
  EXPECT_EQ(*s.sensorFault[0], "high");
  ASSERT_TRUE(s.sensorFault[1].has_value());
  EXPECT_EQ(*s.sensorFault[1], "");
  EXPECT_FALSE(s.sensorFault[2].has_value());
  EXPECT_FALSE(s.temperature[0].has_value());
  EXPECT_TRUE(s.temperature[1].has_value());
  EXPECT_TRUE(s.temperature[2].has_value());

  // Nothing measured is current while polling is stopped, faults included.
  s = tracker.sample(false, r.time);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(s.sensorFault[i].has_value()) << i;

  // Watching switched off by an Apply: no fault is said, the temperature is back.
  tracker.watch({false, false, false});
  s = tracker.sample(true, r.time);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(s.sensorFault[i].has_value()) << i;
  EXPECT_TRUE(s.temperature[0].has_value());
}

// An alarm with a latch or a delay says its acknowledgement state, also while nothing is
// measured (a state, as on the page); a plain alarm says none.
TEST(StateTracker, AlarmsThatWaitOrLatchSayTheirAcknowledgementState) {
  StateTracker tracker;
  tracker.keepAlarms({true, false, false, true, false});
  TickRecord r = completedTick(25);
  r.alarmPhase = {AlarmPhase::Returned, AlarmPhase::Unacknowledged, AlarmPhase::Normal,
                  AlarmPhase::Acknowledged, AlarmPhase::Normal};
  tracker.add(r);
  for (const bool polling : {true, false}) {
    const StateSample s = tracker.sample(polling, r.time);
    ASSERT_TRUE(s.acknowledgement[0].has_value()) << polling;
    EXPECT_EQ(*s.acknowledgement[0], "returned_unacknowledged");
    ASSERT_TRUE(s.acknowledgement[3].has_value()) << polling;
    EXPECT_EQ(*s.acknowledgement[3], "acknowledged");
    for (const int plain : {1, 2, 4}) EXPECT_FALSE(s.acknowledgement[plain].has_value()) << plain;
  }
}
