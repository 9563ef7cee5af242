#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/calibration.h"
#include "measurement/joystick.h"

// A channel's calibration as cfg.ini keeps it: in a section of its own per channel
// ([calibration_x], [calibration_y], [calibration_z]), never in [SOME], which the settings'
// Apply writes. Numbers are in the shortest text that reads back to the same double, with a
// point under every locale, so the section reads the same wherever it is opened.
//
//   [calibration_x]
//   kind=1
//   points=2
//   reference1=0
//   reading1=12000.25
//   sd1=2.5
//   samples1=5000
//   used1=1
//   drift1=1        (only for a point whose reading still moved; missing: it did not)
//   ... (reference2 .. used2)
//   a=0.0025
//   b=-30
//   c=1
//   d=0
//   time=2025-03-14T09:26:53+03:00
//   scale=0..1023   (the axis's scale the points were taken on: its event node's minimum and
//                    maximum, or "sdl" where SDL's values were read; missing: not known)
struct StoredCalibration {
  int kind = 1;                          // formula 0, 1 or 2
  std::vector<CalibrationPoint> points;  // the table, in its order
  std::array<double, 4> coefficients{};  // a..d as transferred to the settings
  std::string time;                      // when: ISO 8601 with the offset from UTC
  std::optional<AxisScale> scale;        // Node or Sdl
};

// The most points a section holds; a section claiming more is garbled.
inline constexpr int kMaxStoredPoints = 1000;

// "calibration_x", "calibration_y", "calibration_z" for channels 0, 1, 2; empty otherwise.
std::string calibrationSectionName(int channel);

// Puts the channel's section into `iniText`: the first section of that name is replaced whole
// (comments in it too), a missing one is appended; every other byte stays as it was. The
// file's own line break is used.
void writeCalibrationSection(std::string& iniText, int channel, const StoredCalibration& stored);

// The channel's section; nothing when it is missing or any of its keys is missing or
// unreadable.
std::optional<StoredCalibration> readCalibrationSection(std::string_view iniText, int channel);

// The settings' formula or coefficients are not what the section says: the kind, or any of
// a..d the formula uses (kind 1 a, b; kind 2 a, b, c; kind 0 all four), compared in the
// settings' 15-digit number text.
bool settingsDifferFromStored(int kind, const std::array<double, 4>& settings,
                              const StoredCalibration& stored);
inline constexpr const char* kSettingsDifferText =
    "Коэффициенты в настройках отличаются от рассчитанных по этим точкам (изменены вручную?)";

// A scale as the section writes it: "0..1023", "-32768..32767", "sdl"; and read back (nothing
// for any other text, or a node's scale whose ends are the wrong way round).
std::string scaleText(const AxisScale& scale);
std::optional<AxisScale> scaleFromText(std::string_view text);

// The local time `utc + utcOffset` in ISO 8601 with the offset: "2025-03-14T09:26:53+03:00".
std::string isoTimeText(std::chrono::sys_seconds utc, std::chrono::seconds utcOffset);
