#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/tick.h"

// What one state message says of the instrument: what the monitoring page shows at that
// moment, nothing it leaves out. Fixed in size, so that handing one over allocates nothing.
struct StateSample {
  std::chrono::system_clock::time_point time{};
  // tx, ty, tz; none where the page has no sample.
  std::array<std::optional<double>, 3> temperature;
  // wXpos, wYpos, wZpos as the driver's signed values.
  std::optional<std::array<int32_t, 3>> axis;
  // sens1, sens2 checked.
  std::optional<std::array<bool, 2>> sensor;
  // Label1, Label2, Label3, sens1, sens2 red.
  std::optional<std::array<bool, 5>> alarm;
  // Channels whose sensor is watched: the cause's code of a fault ("high"), or an empty code
  // while it reads well. None for a channel that is not watched.
  std::array<std::optional<std::string_view>, 3> sensorFault;
  // Alarms that wait or latch (x, y, z, s1, s2): the acknowledgement state's name. None for an
  // alarm of the plain kind.
  std::array<std::optional<std::string_view>, 5> acknowledgement;
};

// The sample as the JSON object of PREFIX/STATION/state: "time" (local ISO 8601 with
// milliseconds and offset), then the objects "temperature" (x, y, z), "axis" (x, y, z),
// "sensor" (s1, s2) and "alarm" (x, y, z, s1, s2), each always there and holding only what is
// known; then "sensor_fault" (null while a watched sensor reads well) and "acknowledgement",
// only while something is watched or waits.
std::string stateJson(const StateSample& sample);

// Follows the poll ticks and makes of them what the page would report: temperatures, axes and
// alarms only after a tick that ran to its end while polling runs (a temperature only once its
// channel was ever converted), the sensors after a tick that read the joystick.
class StateTracker {
 public:
  void add(const TickRecord& tick);
  // Which channels' sensors are watched, as the settings in force say.
  void watch(const std::array<bool, 3>& watched) { m_watched = watched; }
  // Which alarms (x, y, z, s1, s2) have a latch or a delay, and so an acknowledgement state.
  void keepAlarms(const std::array<bool, 5>& kept) { m_kept = kept; }
  // Now, or after the last tick: while polling is stopped nothing measured is current.
  StateSample sample(bool polling, std::chrono::system_clock::time_point time) const;

 private:
  // What the last tick left, without its fault's text: taking it copies no string.
  struct Last {
    uint32_t code = 0;
    bool completed = false;
    JoyInfo joy{};
    std::array<double, 3> t{};
    std::array<bool, 5> alarm{};
    std::array<bool, 2> sensor{};
    std::array<FaultCause, 3> sensorFault{};
    std::array<AlarmPhase, 5> alarmPhase{};
  };
  Last m_last;
  std::array<bool, 3> m_watched{};
  std::array<bool, 5> m_kept{};
  bool m_ticked = false;
  std::array<bool, 3> m_everConverted{};
};
