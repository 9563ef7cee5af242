#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "measurement/calibration.h"

// Statistics of one capture of a channel's reading, kept as running sums (Welford's centred
// updates, in the extended format): nothing is stored per reading, which at a 1 ms poll would
// be 5000 readings a point, and readings up to 65535 keep a spread below one count.
class CaptureStats {
 public:
  // One tick with a good read: its raw reading, taken `seconds` after any fixed origin.
  void add(int32_t reading, double seconds);
  // A tick with a driver error (its result code): the capture ends without a point; later
  // readings are ignored.
  void abort(uint32_t code);
  // Adds another capture's readings, as if they had been added here (for moving windows).
  void merge(const CaptureStats& other);

  bool aborted() const { return m_abortCode.has_value(); }
  // The driver's code that ended the capture; 0 while it is not aborted.
  uint32_t abortCode() const { return m_abortCode.value_or(0); }
  // Readings added.
  uint64_t count() const { return m_n; }
  // Their mean; NaN before the first.
  double mean() const;
  // Their sample standard deviation; 0 for fewer than two.
  double sd() const;
  // From the first reading to the last, seconds.
  double seconds() const;
  // The least-squares slope of the readings over time, counts per second; 0 where the times
  // do not spread.
  double slope() const;
  // How far the reading went over the capture by that slope: slope() * seconds().
  double drift() const;
  // Still moving: the slope beyond 3 standard errors and the drift beyond one sd.
  bool drifting() const;

  // The table's row for this capture at `reference` °C (ticked for the fit, marked when it
  // was still drifting).
  CalibrationPoint point(double reference) const;
  // What the user is told about the capture: the abort, else the drift (the point is kept but
  // flagged); nothing for a good point.
  std::optional<std::string> message(char decimalSeparator) const;

 private:
  uint64_t m_n = 0;
  long double m_meanX = 0, m_meanT = 0;
  long double m_m2x = 0, m_m2t = 0, m_cxt = 0;  // centred sums of squares and products
  double m_first = 0, m_last = 0;
  std::optional<uint32_t> m_abortCode;
};

// The live reading under the assistant's channel: the latest reading and the statistics of
// the last `windowSeconds` (to within an eighth of it more), kept as running sums of eighths
// of the window.
class LiveReading {
 public:
  explicit LiveReading(double windowSeconds = 5);
  // A new window length; starts afresh.
  void setWindow(double windowSeconds);
  // One tick with a good read, at `seconds` on the ticks' own steady clock. A clock that goes
  // back starts afresh.
  void add(int32_t reading, double seconds);
  // Starts afresh (a driver error, another channel).
  void clear();

  // The latest reading, if any.
  std::optional<int32_t> latest() const { return m_latest; }
  // The statistics over the window.
  CaptureStats window() const;
  // "Показание сейчас: 3712 (разброс ±9,4 за 5 с, устоялось)" or "… ещё меняется"; empty
  // before the first reading.
  std::string text(char decimalSeparator) const;

 private:
  static constexpr int kParts = 8;
  double m_window;
  double m_origin = 0;
  int64_t m_part = -1;                             // index of the newest part since m_origin
  std::array<CaptureStats, kParts + 1> m_parts{};  // ring by part index
  std::optional<int32_t> m_latest;
  double m_lastSeconds = 0;
};

// Why a capture cannot start: with polling stopped (an interval of 0 or less) there are no
// readings. Nothing when it can.
std::optional<std::string> captureUnavailable(int32_t pollIntervalMs);
