/*
 * Frames each poll tick: a record is opened with one pair of clock times and the state kept from
 * the last tick, pollTick fills it in, and closing it writes the outcome back to the channel,
 * sensor and alarm state before listeners see it. Between ticks, settings, calibrated scales and
 * acknowledgements change that same state directly, so the next tick picks them up. The view is
 * told of alarm states and faults by comparison with what it was last told. The watch handed to
 * pollTick refers to the detectors and settings held here.
 */
#include "measurement/pollcycle.h"

#include <chrono>
#include <utility>

#include "base/guard.h"
#include "measurement/settings.h"

PollCycle::PollCycle(JoystickDriver& driver, PollView& view, AlarmSounds& sounds)
    : m_driver(driver), m_view(view), m_sounds(sounds) {
  // These pointers lead into this object's own members, so a later assignment to m_sensors reaches
  // the watch without linking it again.
  m_watch.settings = &m_sensors;
  for (int c = 0; c < 3; ++c) m_watch.detector[c] = &m_channels[c].sensor;
  for (Extremes& e : m_extremes) e.reset(std::chrono::system_clock::now());
}

void PollCycle::setPollInterval(int32_t ms) {
  m_pollInterval = ms;
  if (ms <= 0) {
    // Zero or a negative interval means a stopped timer: the time until it runs again must not
    // count towards a fault or alarm delay.
    for (ChannelState& c : m_channels) c.sensor.freeze();
    m_alarms.interrupt();
  }
}

void PollCycle::setSensors(const SensorSettings& sensors) {
  m_sensors = sensors;
  for (int c = 0; c < 3; ++c)
    m_channels[c].sensor.configure(sensors.channel[c], sensors.faultDelay, sensors.normDelay);
  // A settings listener added before the next announce gets these sensors; announce then replaces
  // m_settings whole.
  m_settings.sensors = sensors;
  std::array<AlarmOptions, 5> options;
  for (size_t i = 0; i < options.size(); ++i) {
    const AlarmSetting& a = sensors.alarm[i];
    // The delay is in seconds, possibly fractional: 0.5 becomes 500,000,000 ns.
    options[i] = {
        std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(a.delay)),
        a.deadband, a.latch};
  }
  m_alarms.configure(options);
  m_scalesDue = true;
  // A fault shown is over: the next tick decides afresh.
  for (int c = 0; c < 3; ++c) {
    if (m_watch.told[c] == FaultCause::None) continue;
    m_watch.told[c] = FaultCause::None;
    m_watch.toldSince[c] = {};
    m_view.setSensorFault(static_cast<Channel>(c), FaultCause::None, 0, {});
  }
  // Must follow the assignment to m_sensors, which decides both which channels are watched and how
  // they are rescaled.
  takeReadingScales();
}

void PollCycle::setCalibratedScale(int channel, std::optional<AxisScale> scale) {
  if (channel < 0 || channel > 2 || m_watch.calibrated[channel] == scale) return;
  m_watch.calibrated[channel] = scale;
  m_scalesDue = true;
  takeReadingScales();
}

void PollCycle::takeReadingScales() {
  for (int c = 0; c < 3; ++c) {
    const std::optional<AxisScale> readOn =
        m_sensors.watched(c) ? rescaleTo(m_watch.calibrated[c], m_sensors.channel[c].rescale)
                             : std::nullopt;
    if (readOn == m_watch.readOn[c]) continue;
    m_watch.readOn[c] = readOn;
    // An empty scale is passed on too, when a channel that had one is no longer watched or
    // rescaled. Channel 0 sets axis 1, channel 1 axis 0.
    m_driver.setReadingScale(kAxisOfChannel[c], readOn);
  }
}

void PollCycle::tick(TickGuard& guard) {
  begin();
  // A fault comes back as a value, not an exception, so the record is also finished for a tick
  // that broke off.
  finish(guard.guardSteps());
}

void PollCycle::steps(char decimalSeparator) {
  const KeptAlarms alarms{&m_alarms, &m_time};
  // Without a sensor section no watch is passed, and a formula that faults then ends the whole
  // tick.
  pollTick(m_driver, m_view, m_sounds, decimalSeparator, &m_tick,
           m_sensors.present ? &m_watch : nullptr, &alarms);
}

std::chrono::steady_clock::time_point PollCycle::steadyNow() const {
  if (!m_steadyClock) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_steadyClock()));
}

bool PollCycle::acknowledge() {
  const TickTime now{steadyNow(), std::chrono::system_clock::now()};
  if (!m_alarms.acknowledge(now, m_sounds)) return false;
  m_acknowledged = now.wall;
  // A latched alarm that had ended goes back to the button face now, not at the next tick.
  for (int i = 0; i < 5; ++i) {
    // Targets 0..2 are the channels and 3..4 the sensors, so target 4 is m_sensorStates[1]. The
    // kept flag changes along with the colour, since begin copies it into the next record.
    bool& shown = i < 3 ? m_channels[i].alarm : m_sensorStates[i - 3].alarm;
    if (shown == m_alarms[i].red()) continue;
    shown = m_alarms[i].red();
    m_view.setAlarm(static_cast<AlarmTarget>(i), shown);
  }
  tellAlarmStates();
  return true;
}

void PollCycle::resetExtremes() {
  const auto now = std::chrono::system_clock::now();
  for (int c = 0; c < 3; ++c) {
    m_extremes[c].reset(now);
    m_view.setExtremes(static_cast<Channel>(c), m_extremes[c]);
  }
}

void PollCycle::tellAlarmStates() {
  for (int i = 0; i < 5; ++i) {
    const AlarmMachine& alarm = m_alarms[i];
    // The start time is compared as well, so an alarm that left a phase and entered it again
    // between two calls is still told.
    if (alarm.phase() == m_toldPhase[i] && alarm.since() == m_toldSince[i]) continue;
    m_toldPhase[i] = alarm.phase();
    m_toldSince[i] = alarm.since();
    m_view.setAlarmState(static_cast<AlarmTarget>(i), alarm.phase(), alarm.since());
  }
}

void PollCycle::begin() {
  m_tick = TickRecord{};
  m_tick.time = std::chrono::system_clock::now();
  m_tick.steady = std::chrono::steady_clock::now();
  m_tick.acknowledged = m_acknowledged;
  // Cleared once copied, so a single record carries the acknowledgement.
  m_acknowledged.reset();
  // Sensors and alarms share this one time for the whole tick; without a substituted clock it is
  // exactly the record's own steady time.
  m_time = {m_steadyClock ? steadyNow() : m_tick.steady, m_tick.time};
  m_watch.wall = m_tick.time;
  m_watch.now =
      std::chrono::duration_cast<SensorFaultDetector::Time>(m_time.steady.time_since_epoch());
  for (int i = 0; i < 3; ++i)
    m_tick.sensorFault[i] = m_sensors.watched(i) ? m_channels[i].sensor.cause() : FaultCause::None;
  // What a tick that ends early does not get to decide stays as the last one left it.
  for (int i = 0; i < 3; ++i) m_tick.alarm[i] = m_channels[i].alarm;
  for (int i = 0; i < 2; ++i) {
    m_tick.sensor[i] = m_sensorStates[i].checked;
    m_tick.alarm[3 + i] = m_sensorStates[i].alarm;
  }
}

void PollCycle::finish(std::optional<std::string> fault) {
  m_tick.t = {tx, ty, tz};
  // A driver error returns from pollTick without a fault, so the code has to be checked as well.
  m_tick.completed = !fault && m_tick.code == JOYERR_NOERROR;
  if (fault) m_tick.fault = std::move(*fault);
  ++m_ticks;
  for (int i = 0; i < 3; ++i) {
    if (m_tick.converted[i]) ++m_channels[i].converted;
    // For a tick that never reached the alarms this writes back the value begin copied in, leaving
    // the state unchanged.
    m_channels[i].alarm = m_tick.alarm[i];
  }
  for (int i = 0; i < 2; ++i) {
    m_sensorStates[i].checked = m_tick.sensor[i];
    m_sensorStates[i].alarm = m_tick.alarm[3 + i];
  }
  // The time until the next tick that reaches the alarms counts for none of their delays.
  if (!m_tick.completed) m_alarms.interrupt();
  for (int i = 0; i < 5; ++i) {
    m_tick.unacknowledged[i] = m_alarms[i].unacknowledged();
    m_tick.alarmPhase[i] = m_alarms[i].phase();
  }
  // The return inside leaves only this lambda; the scale notices and tick listeners below still
  // get their turn.
  guarded([this] {
    tellAlarmStates();
    // Only a tick that ran to its end showed every temperature; a faulted sensor's value is no
    // temperature the channel had.
    if (!m_tick.completed) return;
    for (int i = 0; i < 3; ++i) {
      if (!m_tick.converted[i] || m_tick.sensorFault[i] != FaultCause::None) continue;
      if (m_extremes[i].add(m_tick.t[i], m_tick.time))
        m_view.setExtremes(static_cast<Channel>(i), m_extremes[i]);
    }
  });
  if (m_tick.code != JOYERR_NOERROR) {
    // The joystick is away: no fault of a sensor, and a device back may have another scale.
    for (int i = 0; i < 3; ++i) {
      m_channels[i].sensor.reset();
      m_tick.sensorFault[i] = FaultCause::None;
    }
    // Stays set while the joystick is away, so the notice waits for the first tick that reads it
    // again.
    m_scalesDue = true;
  } else if (m_scalesDue && m_sensors.present) {
    m_scalesDue = false;
    const std::array<AxisScale, 3> scales = m_driver.axisScales();
    for (int i = 0; i < 3; ++i) {
      if (!m_sensors.watched(i)) continue;
      // The driver lists scales by axis, so channel 0 looks at scales[1].
      const std::string line = scaleNotice(i, m_watch.calibrated[i], scales[kAxisOfChannel[i]],
                                           m_sensors.channel[i].rescale);
      if (!line.empty() && m_say) guarded([&] { m_say(line); });
    }
  }
  // Runs last, because the steps above still change the record, such as clearing sensor faults
  // after a driver error.
  for (const TickListener& listener : m_tickListeners) guarded([&] { listener(m_tick); });
}

void PollCycle::announce(AppliedSettings settings) {
  m_settings = std::move(settings);
  for (const SettingsListener& listener : m_settingsListeners)
    guarded([&] { listener(m_settings); });
}

void PollCycle::addTickListener(TickListener listener) {
  m_tickListeners.push_back(std::move(listener));
}

void PollCycle::addSettingsListener(SettingsListener listener) {
  // The call comes before the move, which would leave `listener` without its target; the newcomer
  // learns the current settings without waiting for an announce.
  guarded([&] { listener(m_settings); });
  m_settingsListeners.push_back(std::move(listener));
}
