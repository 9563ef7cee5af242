/*
 * Reduces poll ticks to what may be reported and writes that as JSON. add() keeps the last tick,
 * sample() filters it by the watched and kept settings and leaves unset what is not known, and
 * stateJson() omits what is unset. Nothing here locks, so calls on one tracker must not overlap.
 */
#include "publishing/mqttstate.h"

#include "measurement/joystick.h"
#include "measurement/text.h"
#include "publishing/json.h"

namespace {

constexpr std::string_view kChannel[3] = {"x", "y", "z"};
constexpr std::string_view kSensor[2] = {"s1", "s2"};
constexpr std::string_view kTarget[5] = {"x", "y", "z", "s1", "s2"};

}  // namespace

std::string stateJson(const StateSample& s) {
  std::string out;
  out.reserve(320);
  JsonWriter w(out);
  std::string time;
  appendLocalTime(time, s.time);
  w.text("time", time);
  w.open("temperature");
  for (int i = 0; i < 3; ++i)
    if (s.temperature[i]) w.number(kChannel[i], *s.temperature[i]);
  w.close().open("axis");
  if (s.axis)
    for (int i = 0; i < 3; ++i) w.integer(kChannel[i], (*s.axis)[i]);
  w.close().open("sensor");
  if (s.sensor)
    for (int i = 0; i < 2; ++i) w.flag(kSensor[i], (*s.sensor)[i]);
  w.close().open("alarm");
  if (s.alarm)
    for (int i = 0; i < 5; ++i) w.flag(kTarget[i], (*s.alarm)[i]);
  w.close();
  bool watched = false;
  for (const auto& f : s.sensorFault) watched = watched || f.has_value();
  if (watched) {
    w.open("sensor_fault");
    // With x faulted as "high", y watched and well, and z unwatched, this gives "x":"high" and
    // "y":null and no z.
    for (int i = 0; i < 3; ++i) {
      if (!s.sensorFault[i]) continue;
      if (s.sensorFault[i]->empty())
        w.null(kChannel[i]);
      else
        w.text(kChannel[i], *s.sensorFault[i]);
    }
    w.close();
  }
  bool waits = false;
  for (const auto& a : s.acknowledgement) waits = waits || a.has_value();
  if (waits) {
    w.open("acknowledgement");
    for (int i = 0; i < 5; ++i)
      if (s.acknowledgement[i]) w.text(kTarget[i], *s.acknowledgement[i]);
    w.close();
  }
  w.finish();
  return out;
}

void StateTracker::add(const TickRecord& tick) {
  // Positional: the values must stand in the order of Last's fields.
  m_last = {tick.code,  tick.completed, tick.joy,         tick.t,
            tick.alarm, tick.sensor,    tick.sensorFault, tick.alarmPhase};
  m_ticked = true;
  // Sticky: a channel converted in one tick still counts after later ticks that do not convert it.
  for (int i = 0; i < 3; ++i) m_everConverted[i] = m_everConverted[i] || tick.converted[i];
}

StateSample StateTracker::sample(bool polling, std::chrono::system_clock::time_point time) const {
  StateSample s;
  s.time = time;
  if (!m_ticked) return s;
  // Depends only on the tick's code, so the sensors are said even when polling has stopped or the
  // tick did not complete.
  if (m_last.code == JOYERR_NOERROR) s.sensor = m_last.sensor;
  // A state, as on the page: said also while nothing is measured.
  for (int i = 0; i < 5; ++i)
    if (m_kept[i]) s.acknowledgement[i] = alarmPhaseCode(m_last.alarmPhase[i]);
  if (!polling || !m_last.completed) return s;
  for (int i = 0; i < 3; ++i) {
    // A fault on a channel that is not watched does not withhold its temperature.
    const bool faulted = m_watched[i] && m_last.sensorFault[i] != FaultCause::None;
    if (m_watched[i]) s.sensorFault[i] = faultCode(m_last.sensorFault[i]);
    if (m_everConverted[i] && !faulted) s.temperature[i] = m_last.t[i];
  }
  s.axis = std::array<int32_t, 3>{static_cast<int32_t>(m_last.joy.wXpos),
                                  static_cast<int32_t>(m_last.joy.wYpos),
                                  static_cast<int32_t>(m_last.joy.wZpos)};
  s.alarm = m_last.alarm;
  return s;
}
