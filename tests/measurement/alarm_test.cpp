#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fakes/recording_sounds.h"
#include "measurement/poll.h"
#include "measurement/settings.h"

namespace {

// The part of the view the alarms use: sensor states and switches in, colours out.
class AlarmView : public PollView {
 public:
  void setJoyErrorText(const std::string&) override { ADD_FAILURE(); }
  void setJoyErrorVisible(bool) override { ADD_FAILURE(); }
  void setSensors(bool, bool) override { ADD_FAILURE(); }
  bool sensorChecked(int sensor) const override { return checked[sensor]; }
  void setGauge(Channel, int) override { ADD_FAILURE(); }
  void setValueText(Channel, const std::string&) override { ADD_FAILURE(); }
  void setRawText(Channel, const std::string&) override { ADD_FAILURE(); }
  void setAlarm(AlarmTarget target, bool alarm) override {
    red[target] = alarm;
    // Colour, target and the number of sounds requested so far.
    log.push_back(std::to_string(target) + (alarm ? "red" : "face") + "@" +
                  std::to_string(sounds->requests.size()));
  }
  bool sensorSignal(int sensor) const override { return signal[sensor]; }

  std::array<bool, 2> checked{};
  std::array<bool, 2> signal{};
  std::array<bool, 5> red{};
  const RecordingSounds* sounds = nullptr;
  std::vector<std::string> log;
};

struct AlarmCase {
  const char* name;
  double x, y, z;
  bool xw, yw, zw;
  std::array<bool, 2> checked, signal;
  const char* sounds;
  std::array<bool, 5> red;
  double xw1 = 10, xw2 = 30;
};

TEST(Alarmcheck, Table) {
  const AlarmCase cases[] = {
      {"all in range", 20, 20, 20, true, true, true, {}, {}, "", {}},
      {"at the lower limit", 10, 10, 10, true, true, true, {}, {}, "", {}},
      {"at the upper limit", 30, 30, 30, true, true, true, {}, {}, "", {}},
      {"just below", 9.99, 20, 20, true, true, true, {}, {}, "stop", {true}},
      {"just above", 30.01, 20, 20, true, true, true, {}, {}, "stop", {true}},
      {"lower limit above the upper",
       30,
       20,
       20,
       true,
       false,
       false,
       {},
       {},
       "stop",
       {true},
       50,
       20},
      {"lower above upper, equal to both",
       20,
       20,
       20,
       true,
       false,
       false,
       {},
       {},
       "stop",
       {true},
       20,
       20 - 1e-12},
      {"negative zero at limit 0", -0.0, 20, 20, true, false, false, {}, {}, "", {}, 0, 0},
      {"switch off far out of range", 1e300, -1e300, 1e300, false, false, false, {}, {}, "", {}},
      {"channel Y beeps", 20, 31, 20, true, true, true, {}, {}, "beep", {false, true}},
      {"channel Z beeps", 20, 20, -5, true, true, true, {}, {}, "beep", {false, false, true}},
      {"sensor 1 with its switch",
       20,
       20,
       20,
       false,
       false,
       false,
       {true, false},
       {true, false},
       "beep",
       {false, false, false, true}},
      {"sensor 1 with the other switch",
       20,
       20,
       20,
       false,
       false,
       false,
       {true, false},
       {false, true},
       "",
       {}},
      {"switch without its sensor",
       20,
       20,
       20,
       false,
       false,
       false,
       {false, false},
       {true, true},
       "",
       {}},
      {"sensor 2 with its switch",
       20,
       20,
       20,
       false,
       false,
       false,
       {false, true},
       {true, true},
       "beep",
       {false, false, false, false, true}},
      {"every alarm a tick can raise",
       0,
       40,
       50,
       true,
       true,
       true,
       {false, true},
       {true, true},
       "stop beep beep beep",
       {true, true, true, false, true}},
  };
  for (const AlarmCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tcfg = CfgRecord{};
    Tcfg.xw1 = c.xw1, Tcfg.xw2 = c.xw2;
    Tcfg.yw1 = Tcfg.zw1 = 10;
    Tcfg.yw2 = Tcfg.zw2 = 30;
    Tcfg.xw = c.xw, Tcfg.yw = c.yw, Tcfg.zw = c.zw;
    tx = c.x, ty = c.y, tz = c.z;
    RecordingSounds sounds;
    AlarmView view;
    view.sounds = &sounds;
    view.checked = c.checked;
    view.signal = c.signal;
    view.red.fill(true);  // every colour is set afresh
    alarmcheck(view, sounds);
    EXPECT_EQ(sounds.text(), c.sounds);
    EXPECT_EQ(view.red, c.red);
  }
}

TEST(Alarmcheck, EachSoundComesBeforeItsColourInTableOrder) {
  Tcfg = CfgRecord{};
  Tcfg.xw = Tcfg.yw = Tcfg.zw = true;
  Tcfg.xw2 = Tcfg.yw2 = Tcfg.zw2 = 1;
  tx = ty = tz = 5;
  RecordingSounds sounds;
  AlarmView view;
  view.sounds = &sounds;
  view.checked = {true, false};
  view.signal = {true, true};
  alarmcheck(view, sounds);
  EXPECT_EQ(view.log,
            (std::vector<std::string>{"0red@1", "1red@2", "2red@3", "3red@4", "4face@4"}));
  EXPECT_EQ(sounds.text(), "stop beep beep beep");
}

}  // namespace
