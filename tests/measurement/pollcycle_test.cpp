#include "measurement/pollcycle.h"

#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/fake_joystick.h"
#include "fakes/recording_sounds.h"
#include "fakes/recording_view.h"
#include "measurement/settings.h"
#include "report/guard.h"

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

}  // namespace
