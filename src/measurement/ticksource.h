#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "measurement/sensorsettings.h"
#include "measurement/tick.h"

// What an Apply in the settings window (and the reading of cfg.ini at start) leaves in force,
// as the services take it.
struct AppliedSettings {
  // name_x, name_y, name_z.
  std::array<std::string, 3> channelName;
  // The captions of sens1 and sens2.
  std::array<std::string, 2> sensorName;
  // xw, yw, zw; the lower limits xw1, yw1, zw1 and the upper ones xw2, yw2, zw2.
  std::array<bool, 3> alarmEnabled{};
  std::array<double, 3> lowLimit{};
  std::array<double, 3> highLimit{};
  // The poll and chart timers' intervals, ms (0 or less: stopped).
  int32_t pollInterval = 0;
  int32_t chartInterval = 0;
  // How the channels' sensors are watched ([sensors]; not present: not at all).
  SensorSettings sensors;
};

// What the listeners of the poll tick (the recorder, the monitoring endpoint, the calibration
// assistant) take of the poll cycle: its ticks, the settings in force and how often it ticks.
class TickSource {
 public:
  // Called after every poll tick, also one that ended early, with what it read and left.
  using TickListener = std::function<void(const TickRecord&)>;
  // Called with the settings in force when added, then after every Apply.
  using SettingsListener = std::function<void(const AppliedSettings&)>;
  virtual ~TickSource() = default;
  virtual void addTickListener(TickListener listener) = 0;
  virtual void addSettingsListener(SettingsListener listener) = 0;
  // The settings last announced.
  virtual const AppliedSettings& settings() const = 0;
  // The poll timer's interval now (0 or less: stopped).
  virtual int32_t pollInterval() const = 0;
};
