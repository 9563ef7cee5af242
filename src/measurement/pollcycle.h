#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measurement/alarmstate.h"
#include "measurement/joystick.h"
#include "measurement/poll.h"
#include "measurement/sensorfault.h"
#include "measurement/sensorsettings.h"
#include "measurement/sound.h"
#include "measurement/tick.h"
#include "measurement/ticksource.h"

// What one of channels X, Y, Z keeps from one tick to the next.
struct ChannelState {
  // Ticks that converted the channel (formula kind 0..2 and no fault).
  uint64_t converted = 0;
  // Label1, Label2 or Label3 red after the last tick that ran the alarms.
  bool alarm = false;
  // The watch on the channel's sensor.
  SensorFaultDetector sensor;
};

// What one of sensors 1 and 2 keeps from one tick to the next.
struct SensorState {
  // sens1 or sens2 checked by the last tick that read the buttons.
  bool checked = false;
  // sens1 or sens2 red after the last tick that ran the alarms.
  bool alarm = false;
};

// How the host runs a tick's steps: under its error guard, whose report of an error that ends
// them is the host's.
class TickGuard {
 public:
  virtual ~TickGuard() = default;
  // Runs PollCycle::steps; the message of the error that ended them, or nothing when they ran to
  // their end.
  virtual std::optional<std::string> guardSteps() = 0;
};

// The poll cycle: one tick's steps in their order, the record of what the tick decided, what
// outlives a tick, and the listeners of the ticks and of the settings applied. The main window
// drives it from its poll timer and is the view its steps write; the services and the
// calibration assistant take it as their TickSource.
class PollCycle : public TickSource {
 public:
  // Reads `driver`, writes `view` and requests `sounds`; all three outlive the cycle.
  PollCycle(JoystickDriver& driver, PollView& view, AlarmSounds& sounds);
  PollCycle(const PollCycle&) = delete;
  PollCycle& operator=(const PollCycle&) = delete;

  // One poll tick: the record begun, the steps run by `guard`, the record finished from what
  // the tick decided (as far as it got), the state kept, then every tick listener, each under
  // the guard.
  void tick(TickGuard& guard);
  // The tick's steps: pollTick on the global settings and temperatures, which ends with
  // alarmcheck. A floating-point fault ends them at the faulting step and is thrown.
  void steps(char decimalSeparator);

  // The settings in force from now on, for every settings listener, each under the guard.
  void announce(AppliedSettings settings);
  // The poll timer's interval has become `ms`; while it is stopped the sensors' counts stand
  // still.
  void setPollInterval(int32_t ms);

  // How the channels' sensors are watched from now on ([sensors]), for the settings listeners
  // too: every count starts afresh. The settings announced next carry them. The alarms take
  // their options from there too; an alarm whose delay is unchanged keeps its count.
  void setSensors(const SensorSettings& sensors);
  const SensorSettings& sensors() const { return m_sensors; }
  // The scale channel 0..2 was calibrated on (its calibration section's), or none.
  void setCalibratedScale(int channel, std::optional<AxisScale> scale);
  // Where the lines for standard error go: a watched channel whose axis reports another scale
  // than its calibration's, at the first read and after each replug.
  void setStandardError(std::function<void(const std::string&)> say) { m_say = std::move(say); }
  // Test seam: the steady clock the sensors' and alarms' delays are counted on (nothing: the
  // system's).
  void setSteadyClock(std::function<SensorFaultDetector::Time()> clock) {
    m_steadyClock = std::move(clock);
  }

  // Acknowledges every alarm now («Квитировать тревоги»): a colour it changes is shown at once,
  // the sound of an acknowledged alarm stops, and the next tick's record carries the time.
  // Returns whether any alarm was unacknowledged.
  bool acknowledge();
  const AlarmSet& alarms() const { return m_alarms; }
  // The channels' lowest and highest temperatures start afresh now.
  void resetExtremes();
  const Extremes& extremes(int channel) const { return m_extremes[channel]; }

  // The record of the last tick.
  const TickRecord& record() const { return m_tick; }
  // Ticks run so far.
  uint64_t ticks() const { return m_ticks; }
  const ChannelState& channel(int channel) const { return m_channels[channel]; }
  const SensorState& sensor(int sensor) const { return m_sensorStates[sensor]; }

  void addTickListener(TickListener listener) override;
  void addSettingsListener(SettingsListener listener) override;
  const AppliedSettings& settings() const override { return m_settings; }
  int32_t pollInterval() const override { return m_pollInterval; }

 private:
  void begin();
  void finish(std::optional<std::string> fault);
  // Tells the driver the scale each watched channel's axis is read on.
  void takeReadingScales();
  std::chrono::steady_clock::time_point steadyNow() const;
  // Tells the view each alarm whose state changed since it was told last.
  void tellAlarmStates();

  JoystickDriver& m_driver;
  PollView& m_view;
  AlarmSounds& m_sounds;
  // The tick under way, then the last one.
  TickRecord m_tick;
  uint64_t m_ticks = 0;
  std::array<ChannelState, 3> m_channels{};
  std::array<SensorState, 2> m_sensorStates{};
  SensorSettings m_sensors;
  SensorWatch m_watch;
  // The scales are said once a device is read, again after every replug.
  bool m_scalesDue = true;
  std::function<void(const std::string&)> m_say;
  std::function<SensorFaultDetector::Time()> m_steadyClock;
  // The alarms and their time in the tick under way; what the view was told of them.
  AlarmSet m_alarms;
  TickTime m_time;
  std::array<AlarmPhase, 5> m_toldPhase{};
  std::array<std::chrono::system_clock::time_point, 5> m_toldSince{};
  // An acknowledgement the next tick's record carries.
  std::optional<std::chrono::system_clock::time_point> m_acknowledged;
  std::array<Extremes, 3> m_extremes{};
  std::vector<TickListener> m_tickListeners;
  std::vector<SettingsListener> m_settingsListeners;
  AppliedSettings m_settings;
  int32_t m_pollInterval = 0;
};
