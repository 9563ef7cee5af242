#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "measurement/joystick.h"

// How the sensors of channels X, Y, Z are watched, as cfg.ini's [sensors] keeps it. Without that
// section nothing is watched and nothing about the program changes.

// One channel's part: the keys ending in _x, _y or _z.
struct ChannelWatch {
  // watch_x: the channel's sensor is watched at all.
  bool watch = false;
  // raw_min_x, raw_max_x: the readings a working sensor gives; beyond them it is open or short.
  int32_t rawMin = 1;
  int32_t rawMax = 65534;
  // t_min_x, t_max_x: the temperatures it can really have; none: not checked.
  std::optional<double> tMin;
  std::optional<double> tMax;
  // stuck_x: a reading unchanged longer than this is a stuck one; 0: not checked.
  double stuckSeconds = 0;
  // rescale_x: readings are taken on the scale the channel was calibrated on.
  bool rescale = true;
};

// One alarm's own options (alarm_delay_x, deadband_x, latch_x; alarm_delay_s1, latch_s1, ...).
// All 0, as without the keys: the plain alarm, deciding afresh on every tick.
struct AlarmSetting {
  // Seconds the limit must be crossed (the sensor signal), summed over twice that time.
  double delay = 0;
  // °C a raised limit alarm must come back inside the limits by before it ends; sensors: 0.
  double deadband = 0;
  // A raised alarm stays red until acknowledged.
  bool latch = false;

  // A delay or a latch keeps the alarm's acknowledgement state between ticks, for the page and
  // MQTT to tell; without either the alarm is decided afresh every tick.
  bool kept() const { return latch || delay > 0; }

  bool operator==(const AlarmSetting&) const = default;
};

struct SensorSettings {
  // cfg.ini has a [sensors] section: only then does a recording get its fault columns and the
  // page its fault series.
  bool present = false;
  std::array<ChannelWatch, 3> channel{};
  // fault_delay: a condition must last this long (and 3 ticks) to become a fault.
  double faultDelay = 4;
  // norm_delay: a fault ends after this long of valid readings.
  double normDelay = 10;
  // fault_alarm: a fault raises the channel's alarm where its alarm switch is on.
  bool faultAlarm = true;
  // The alarms of X, Y, Z, sensor 1 and sensor 2 (AlarmTarget's order).
  std::array<AlarmSetting, 5> alarm{};

  bool watched(int c) const { return present && channel[c].watch; }
};

// The widest reading range the window offers from a calibration (a range may hold any reading,
// kReadingMin..kReadingMax).
inline constexpr int32_t kUsableMin = 1;
inline constexpr int32_t kUsableMax = 65534;
