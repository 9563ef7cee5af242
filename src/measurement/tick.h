#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "measurement/alarmphase.h"
#include "measurement/joystick.h"
#include "measurement/sensorfault.h"

// What one poll tick read and what it left on the screen, handed to recording and monitoring.
// pollTick fills what it read and decided; the poll cycle adds the rest once the tick is over,
// also when it ended early.
struct TickRecord {
  // When the tick began, on the wall clock and on the monotonic clock (for elapsed times, which
  // a step of the wall clock must not change).
  std::chrono::system_clock::time_point time{};
  std::chrono::steady_clock::time_point steady{};
  // The driver's result of the first read: 0, or the code of a driver error.
  uint32_t code = 0;
  // The record of the second read; meaningful only when `code` is 0.
  JoyInfo joy{};
  // Channels X, Y, Z converted by this tick (formula kind 0..2 and no fault).
  std::array<bool, 3> converted{};
  // tx, ty, tz after the tick.
  std::array<double, 3> t{};
  // Label1, Label2, Label3, sens1, sens2 red after the tick (unchanged by a tick that ended
  // early).
  std::array<bool, 5> alarm{};
  // Label1, Label2, Label3, sens1, sens2 unacknowledged after the tick: raised, or ended and
  // not yet acknowledged.
  std::array<bool, 5> unacknowledged{};
  // The state of each of those alarms after the tick.
  std::array<AlarmPhase, 5> alarmPhase{};
  // When the alarms were acknowledged, on the first tick after it; none on any other.
  std::optional<std::chrono::system_clock::time_point> acknowledged;
  // sens1 and sens2 checked after the tick.
  std::array<bool, 2> sensor{};
  // The cause of each watched channel's sensor fault after the tick; None for a sensor that is
  // well or not watched.
  std::array<FaultCause, 3> sensorFault{};
  // The scale each channel's reading is on, as read (on its calibration's scale where it is
  // rescaled); meaningful only when `code` is 0.
  std::array<AxisScale, 3> readingScale{};
  // The tick ran to its end, the alarms included.
  bool completed = false;
  // The message of the fault that ended the tick, without a final period; empty otherwise.
  std::string fault;
};
