#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/joystick.h"
#include "measurement/sensorsettings.h"

// Why a channel's sensor is taken to be broken, in the order they are told when several hold.
enum class FaultCause : uint8_t {
  None,
  Missing,       // the device has no such axis
  Scale,         // the axis's scale is not the one the channel was calibrated on
  Low,           // the reading below the valid readings
  High,          // the reading above them
  Range,         // the temperature outside its range, or no temperature at this reading
  Stuck,         // the reading unchanged for longer than set
  Intermittent,  // short excursions beyond the valid readings, often
};
inline constexpr int kFaultCauses = 8;

// The cause as the recording and the page write it: "low", "high", ...; empty for None.
std::string_view faultCode(FaultCause cause);
// What the cause says of the sensor, with the reading it was found at:
// "показание у верхнего предела (65535)".
std::string faultText(FaultCause cause, int32_t reading);

// How a channel's axis stands to the scale it was calibrated on (`calibrated`: none when not
// known). With `rescale` a node's values are read on the calibrated scale (`readOn`, for the
// driver, whatever the device's scale now); the scale fault holds while the device reports
// another scale that is not so rescaled: SDL's values never are.
struct ScaleCheck {
  std::optional<AxisScale> readOn;
  bool differs = false;
};
std::optional<AxisScale> rescaleTo(const std::optional<AxisScale>& calibrated, bool rescale);
ScaleCheck checkScale(const std::optional<AxisScale>& calibrated, const AxisScale& device,
                      bool rescale);
// The line standard error gets for channel 0..2 whose device reports another scale than its
// calibration's; empty when it does not.
std::string scaleNotice(int channel, const std::optional<AxisScale>& calibrated,
                        const AxisScale& device, bool rescale);

// What one read of the joystick gave of a channel.
struct ChannelReading {
  int32_t reading = 0;
  // The device has no such axis (its reading is 0).
  bool axisMissing = false;
  // The reading is not on the scale the channel was calibrated on.
  bool scaleDiffers = false;
  // The formula at this reading: not applied (no formula kind), a temperature, or a fault.
  enum class Conversion : uint8_t { None, Converted, Faulted };
  Conversion conversion = Conversion::None;
  double t = 0;
};

// Watches one channel's sensor, tick by tick. A cause is raised once its condition has lasted
// the fault delay and at least 3 ticks (a missing axis or another scale at once); the fault ends
// after the norm delay of readings that meet no condition. Time is what the caller's steady
// clock says at each read; the time between a freeze and the next read does not count, so
// stopped polling holds every count where it was. Nothing is allocated: the last minute of
// short excursions is kept in fixed buckets.
class SensorFaultDetector {
 public:
  using Time = std::chrono::nanoseconds;
  using WallTime = std::chrono::system_clock::time_point;

  // Takes the channel's settings and the delays (seconds); forgets everything so far.
  void configure(const ChannelWatch& watch, double faultDelay, double normDelay);

  // One successful read at steady time `now` (`wall` on the clock the user reads). True when
  // the fault, its cause, its reading or its start changed.
  bool update(const ChannelReading& read, Time now, WallTime wall);
  // The device went away: every count starts afresh and a fault ends.
  void reset();
  // Polling stops: the time until the next read does not count.
  void freeze() { m_frozen = true; }

  bool faulted() const { return m_cause != FaultCause::None; }
  FaultCause cause() const { return m_cause; }
  // The reading the cause was raised at, and when the fault began.
  int32_t reading() const { return m_reading; }
  WallTime since() const { return m_since; }

  // The last minute in buckets of this length.
  static constexpr Time kBucket = std::chrono::milliseconds(250);
  static constexpr int kBuckets = 240;

 private:
  struct Run {
    bool holding = false;
    Time start{};
    uint32_t ticks = 0;
  };
  // Starts or continues `run` while `holding`, ends it otherwise.
  void follow(Run& run, bool holding) const;
  bool lasted(const Run& run, Time delay) const;
  // Moves the minute on to the bucket of the active time now.
  void advanceWindow();

  // Settings.
  int32_t m_rawMin = kUsableMin;
  int32_t m_rawMax = kUsableMax;
  bool m_hasTMin = false, m_hasTMax = false;
  double m_tMin = 0, m_tMax = 0;
  Time m_stuck{};
  Time m_faultDelay = std::chrono::seconds(4);
  Time m_normDelay = std::chrono::seconds(10);

  // Time that counts: the sum of the gaps between reads, frozen ones left out.
  Time m_active{};
  Time m_last{};
  bool m_started = false;
  bool m_frozen = false;

  std::array<Run, kFaultCauses> m_runs{};
  Run m_valid;
  // The excursion beyond the valid readings under way, and whether it has lasted the delay.
  Run m_out;
  bool m_outLasted = false;
  // The last reading and since when it has not changed.
  int32_t m_lastReading = 0;
  Time m_unchangedSince{};

  // Ticks and ticks of short excursions per bucket of the last minute, with their sums.
  std::array<uint32_t, kBuckets> m_ticks{};
  std::array<uint32_t, kBuckets> m_short{};
  uint64_t m_tickSum = 0;
  uint64_t m_shortSum = 0;
  int64_t m_bucket = 0;

  FaultCause m_cause = FaultCause::None;
  int32_t m_reading = 0;
  WallTime m_since{};
};
