#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The instrument's state at one moment, as a scrape of the monitoring endpoint reports it.
// Channels are X, Y, Z; alarm targets Label1..3 (x, y, z), sens1 and sens2 (s1, s2).
struct MetricsSnapshot {
  // Tcfg.name_x, name_y, name_z.
  std::array<std::string, 3> channelName;
  // tx, ty, tz; none until a tick has converted the channel.
  std::array<std::optional<double>, 3> temperature;
  // wXpos, wYpos, wZpos of the last successful read, as the driver's signed 32-bit values (the
  // settings window shows them so); none before one.
  std::optional<std::array<int32_t, 3>> axis;
  // Captions of sens1 and sens2 as the buttons hold them ('&' marks a mnemonic) and whether each
  // is checked.
  std::array<std::string, 2> sensorName;
  std::array<bool, 2> sensor{};
  // Label1, Label2, Label3, sens1, sens2 red.
  std::array<bool, 5> alarm{};
  // Those of them with a latch or a delay set, and those whose alarm waits to be acknowledged.
  std::array<bool, 5> alarmKept{};
  std::array<bool, 5> unacknowledged{};
  // cfg.ini has [sensors]; the channels whose sensors are watched, and those faulted.
  bool sensorsWatched = false;
  std::array<bool, 3> sensorWatched{};
  std::array<bool, 3> sensorFault{};
  // Tcfg.xw/yw/zw and the limits xw1/yw1/zw1 (low), xw2/yw2/zw2 (high).
  std::array<bool, 3> alarmEnabled{};
  std::array<double, 3> lowLimit{};
  std::array<double, 3> highLimit{};
  // The driver's result of the last tick; none before the first.
  std::optional<uint32_t> joystickStatus;
  // The last tick read the joystick and ran to its end, the alarms included: no driver error and
  // no fault. False before the first tick, and once polling has been stopped until the next tick.
  bool lastTickCompleted = false;
  // 0 while polling is stopped.
  double pollIntervalSeconds = 0;
  uint64_t ticks = 0;
  uint64_t faults = 0;
  // Unix time of the last tick that read the joystick; none before one.
  std::optional<double> lastReadingSeconds;

  // The program and its endpoint, filled by the endpoint as it answers.
  // A message dialog or an error report is up and waits for its OK.
  bool waitingForOk = false;
  // A recording is on (paused or not), it is paused for room on a full disk, and the rows it
  // dropped meanwhile since the program started.
  bool recording = false;
  bool recordingPaused = false;
  uint64_t recordingRowsDropped = 0;
  // Requests answered, as (status code, count), in the order given.
  std::vector<std::pair<int, uint64_t>> httpRequests;
  // Connections the endpoint closed without an answer to a request: silent ones that gave way
  // at the connection cap, clients that did not read their answers.
  uint64_t connectionsRefused = 0;
  // With a web configuration only: whether its last reading was good, and the Unix time of the
  // last good one.
  std::optional<bool> webConfigReloadSuccessful;
  double webConfigReloadSuccessSeconds = 0;
  // The MQTT publisher's broker has the connection; none without --mqtt (and no family then).
  std::optional<bool> mqttConnected;
};

// The snapshot in Prometheus's text exposition format, version 0.0.4: every metric family with
// its HELP and TYPE lines, always in the same order; a value that is not known yet has no
// sample. A reading the last tick did not give has no sample either, so Prometheus marks its
// series stale instead of drawing the old value on: temperatures, axis positions and alarms
// only after a completed tick and while polling runs, the sensors only after a tick that read
// the joystick (a tick that faults has already shown the buttons it read). A channel whose
// sensor is faulted has no temperature sample; the sensor faults are a family of their own only
// where the sensors are watched at all, the alarms waiting to be acknowledged only where an
// alarm has a latch or a delay (and then whatever the readings: it is the alarm's state).
std::string metricsText(const MetricsSnapshot& snapshot);

// A sample value: the shortest text that reads back to the same double, "NaN", "+Inf", "-Inf".
std::string metricNumber(double value);

// A label value between its quotes: backslash, double quote and line feed escaped, and each
// byte that is not part of valid UTF-8 replaced with U+FFFD (Prometheus rejects a whole scrape
// over one such byte).
std::string labelValue(std::string_view text);
