#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "measurement/joystick.h"
#include "measurement/sensorfault.h"
#include "measurement/sensorsettings.h"
#include "measurement/sound.h"
#include "measurement/tick.h"

class AlarmSet;
class Extremes;
enum class AlarmPhase : uint8_t;
struct TickTime;

// Channel and alarm target indices used by the views.
enum Channel : int { ChannelX = 0, ChannelY = 1, ChannelZ = 2 };
enum AlarmTarget : int {
  AlarmLabel1 = 0,
  AlarmLabel2 = 1,
  AlarmLabel3 = 2,
  AlarmSens1 = 3,
  AlarmSens2 = 4
};

// What a poll tick writes and what the alarms read; the windows implement it.
class PollView {
 public:
  virtual ~PollView() = default;
  // Text of the joystick error window's label.
  virtual void setJoyErrorText(const std::string& text) = 0;
  // Shows or hides the joystick error window.
  virtual void setJoyErrorVisible(bool visible) = 0;
  // Checked states of the sensor radio buttons sens1 and sens2 (at most one is true).
  virtual void setSensors(bool sens1, bool sens2) = 0;
  // Checked state of sensor radio button 0 (sens1) or 1 (sens2).
  virtual bool sensorChecked(int sensor) const = 0;
  // Position of the channel's gauge, already within 0..100.
  virtual void setGauge(Channel channel, int position) = 0;
  // Text of the channel's value label (tlx, tly, tlz).
  virtual void setValueText(Channel channel, const std::string& text) = 0;
  // Raw reading shown under the channel's column of the settings window (Label20..22).
  virtual void setRawText(Channel channel, const std::string& text) = 0;
  // Background of an alarm target: red when `alarm`, the button face otherwise.
  virtual void setAlarm(AlarmTarget target, bool alarm) = 0;
  // Checked state of the settings window's sensor signal switch 0 (CheckBox7) or 1 (CheckBox8).
  virtual bool sensorSignal(int sensor) const = 0;
  // The channel's sensor is faulted by `cause` (found at `reading`, since `since`), or well again
  // (None). Told only when it changes.
  virtual void setSensorFault(Channel /*channel*/, FaultCause /*cause*/, int32_t /*reading*/,
                              std::chrono::system_clock::time_point /*since*/) {}
  // The alarm of `target` entered `phase` at `since`. Told only when it changes.
  virtual void setAlarmState(AlarmTarget /*target*/, AlarmPhase /*phase*/,
                             std::chrono::system_clock::time_point /*since*/) {}
  // The channel's lowest and highest temperature since their reset changed, or were reset.
  virtual void setExtremes(Channel /*channel*/, const Extremes& /*extremes*/) {}
};

// The watch on the channels' sensors as a tick's steps use it; the poll cycle keeps what it
// holds from one tick to the next.
struct SensorWatch {
  const SensorSettings* settings = nullptr;
  std::array<SensorFaultDetector*, 3> detector{};
  // The scale each channel was calibrated on, and the one its axis is read on, where rescaled.
  std::array<std::optional<AxisScale>, 3> calibrated{};
  std::array<std::optional<AxisScale>, 3> readOn{};
  // What the view was last told of each channel's fault.
  std::array<FaultCause, 3> told{};
  std::array<std::chrono::system_clock::time_point, 3> toldSince{};
  // The tick's time: the steady clock's and the user's.
  SensorFaultDetector::Time now{};
  SensorFaultDetector::WallTime wall{};

  bool watched(int channel) const { return settings && settings->watched(channel); }
  bool faulted(int channel) const { return watched(channel) && detector[channel]->faulted(); }
};

// The alarms the poll cycle keeps from tick to tick, stepped at the tick's time; a tick without
// them runs alarmcheck, which decides afresh.
struct KeptAlarms {
  AlarmSet* set;
  const TickTime* now;
};

// The joystick axis behind channels X, Y, Z: Y, X, Z.
inline constexpr int kAxisOfChannel[3] = {1, 0, 2};

// What a faulted channel's value label shows instead of a temperature.
inline constexpr const char* kNoReadingText = "----";

// The joystick error window's text for a driver's result code other than 0.
const std::string& joyErrorText(uint32_t code);

// One poll tick on the global settings and temperatures. A floating-point fault ends it at the
// faulting step and is thrown to the caller. When `record` is given, the driver's result, the
// record read, the sensors set and the channels converted go into it as the tick goes, so it
// holds what the tick got to also when a fault ends it. With `watch`, each watched channel's
// reading goes to its sensor fault detector: a formula that faults there is its sensor's fault,
// not the tick's, and a faulted channel shows no temperature. With `alarms`, the tick ends with
// those (their colours into `record`) instead of alarmcheck.
void pollTick(JoystickDriver& driver, PollView& view, AlarmSounds& sounds, char decimalSeparator,
              TickRecord* record = nullptr, SensorWatch* watch = nullptr,
              const KeptAlarms* alarms = nullptr);

// The limit and sensor alarms as every tick decides them afresh, with nothing kept between ticks.
void alarmcheck(PollView& view, AlarmSounds& sounds);

// One alarm as a tick presents it: the sound requested when `sounding` (channel X's the critical
// stop, every other a beep), then the colour (red when `red`).
void presentAlarm(AlarmTarget target, bool sounding, bool red, PollView& view, AlarmSounds& sounds);
