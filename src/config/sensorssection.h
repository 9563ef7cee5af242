#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "measurement/sensorsettings.h"

// How the channels' sensors are watched, as cfg.ini keeps it: a section of its own, never in
// [SOME]. Numbers are written with a point under every locale (fractions in the shortest text
// that reads back to the same double), so the section reads the same wherever it is opened.
//
//   [sensors]
//   watch_x=1         (0/1)
//   raw_min_x=1       (readings 0..65535)
//   raw_max_x=65534
//   t_min_x=          (empty: not checked)
//   t_max_x=
//   stuck_x=0         (seconds; 0: not checked)
//   rescale_x=1       (0/1)
//   ... the same for y and z
//   fault_delay=4     (seconds)
//   norm_delay=10     (seconds)
//   fault_alarm=1     (0/1)
//   alarm_delay_x=0   (seconds the limit is crossed before the alarm; 0: at once)
//   deadband_x=0      (°C back inside the limits before a raised alarm ends)
//   latch_x=0         (0/1: red until acknowledged)
//   ... the same for y and z; alarm_delay_s1, latch_s1, alarm_delay_s2, latch_s2

inline constexpr const char* kSensorsSection = "sensors";
// The longest delay or stuck time, in seconds (some eleven days).
inline constexpr double kLongestSensorSeconds = 1e6;

// The settings [sensors] in `iniText` gives: without the section, nothing watched
// (present false). A missing key takes its default; a value that does not read, or lies outside
// what the key takes, takes its default too, and a line saying so goes to `complaints`.
SensorSettings readSensorsSection(std::string_view iniText,
                                  std::vector<std::string>* complaints = nullptr);

// Puts every key of `settings` into [sensors] of `iniText`: a key there is replaced in place, a
// missing one is appended to the section, a missing section to the file. Every other byte stays.
// An alarm key is written only when it is not 0 or already there, so a section whose alarms
// were never set stays as it was.
void writeSensorsSection(std::string& iniText, const SensorSettings& settings);
