#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "measurement/alarmphase.h"
#include "measurement/poll.h"
#include "measurement/sound.h"

// When a tick ran: delays are counted on the steady clock (the wall clock steps with NTP and by
// hand); the wall time is the one shown («с 14:02»).
struct TickTime {
  std::chrono::steady_clock::time_point steady{};
  std::chrono::system_clock::time_point wall{};
};

// What the user set for one alarm. All zero is the plain rule: every tick decides afresh.
struct AlarmOptions {
  // How long the condition must have held, summed over the last twice this time, before the
  // alarm is raised. A raised alarm then lasts until its condition is gone and held less than
  // this over the window, so a noisy crossing raises it once.
  std::chrono::nanoseconds delay{0};
  // °C: a raised limit alarm ends only once the temperature is back inside the limits by this
  // much. Sensors have none.
  double deadband = 0;
  // A raised alarm stays red until acknowledged, also once its condition has ended.
  bool latch = false;

  bool operator==(const AlarmOptions&) const = default;
};

// What one tick tells an alarm.
struct AlarmInput {
  // The alarm is switched on; off, it is normal whatever else holds.
  bool enabled = false;
  // Its condition holds: the limits crossed, the sensor fired.
  bool condition = false;
  // A raised alarm is kept: for a limit alarm with a deadband, not yet back inside the limits by
  // the deadband; otherwise the condition.
  bool held = false;
};

// One alarm's state from tick to tick. Nothing is allocated: the delay's window is a fixed ring
// of slots, each the time the condition (and the hold) held within it, so the window is twice
// the delay to within one slot (1/128 of it).
class AlarmMachine {
 public:
  // Options changed by an Apply; the delay's count starts afresh only when the delay changed.
  void configure(const AlarmOptions& options);
  const AlarmOptions& options() const { return m_options; }

  // One tick at `now`.
  void update(const TickTime& now, const AlarmInput& input);
  // The next tick follows no sample (polling stopped, or a tick ended before its alarms): the
  // time until it counts as nothing for the delay.
  void interrupt() { m_sampled = false; }
  // The operator saw it: a raised alarm becomes acknowledged, an ended one normal. Returns
  // whether there was anything to acknowledge.
  bool acknowledge(const TickTime& now);

  AlarmPhase phase() const { return m_phase; }
  // When the alarm entered its phase (the first tick, for an alarm normal from the start).
  std::chrono::system_clock::time_point since() const { return m_since; }
  bool raised() const {
    return m_phase == AlarmPhase::Unacknowledged || m_phase == AlarmPhase::Acknowledged;
  }
  bool unacknowledged() const {
    return m_phase == AlarmPhase::Unacknowledged || m_phase == AlarmPhase::Returned;
  }
  // Shown red: raised, or ended but latched and not yet acknowledged.
  bool red() const { return raised() || (m_phase == AlarmPhase::Returned && m_options.latch); }
  // Its sound is requested on every tick while red and unacknowledged.
  bool sounding() const { return red() && unacknowledged(); }
  // Times raised so far.
  uint64_t starts() const { return m_starts; }

 private:
  // Slots in twice the delay; the ring holds one more, the one now fills.
  static constexpr int64_t kSpan = 128;
  static constexpr int64_t kSlots = kSpan + 1;

  void enter(AlarmPhase phase, const TickTime& now);
  // Counts the time since the last sample when it held, and drops what left the window.
  void account(int64_t now);
  void add(int64_t from, int64_t to, bool crossed, bool held);
  void advance(int64_t slot);
  void clearWindow();

  AlarmOptions m_options;
  AlarmPhase m_phase = AlarmPhase::Normal;
  std::chrono::system_clock::time_point m_since{};
  bool m_begun = false;
  uint64_t m_starts = 0;

  // The delay's window: slot i covers [i*m_width, (i+1)*m_width) ns of the steady clock, with
  // m_width twice the delay over kSpan; the ring keeps the last kSlots of them, up to m_newest.
  // In each, the time the condition held and the time the alarm would have been kept; the sums
  // are their totals.
  struct Slot {
    int64_t crossed = 0, held = 0;
  };
  int64_t m_width = 0;
  std::array<Slot, kSlots> m_slot{};
  int64_t m_newest = 0;
  int64_t m_crossed = 0, m_held = 0;
  bool m_windowStarted = false;
  // The last sample: what it said holds from its tick to the next one.
  bool m_sampled = false;
  bool m_lastCrossed = false, m_lastHeld = false;
  int64_t m_lastAt = 0;
};

// The five alarms of the main window. Their sounds and colours follow alarmcheck's rules over
// the alarms as they stand: in the table's order, each target's sound (while it sounds) and then
// its colour, channel X with the critical stop, the others with the beep.
class AlarmSet {
 public:
  void configure(const std::array<AlarmOptions, 5>& options);
  const AlarmOptions& options(int target) const { return m_alarms[target].options(); }

  // One tick's alarms: each stepped on its input, then the sounds and colours. When `shown` is
  // given, each target's colour goes into it (true: red).
  void check(const TickTime& now, const std::array<AlarmInput, 5>& inputs, PollView& view,
             AlarmSounds& sounds, std::array<bool, 5>* shown = nullptr);
  // Acknowledges every alarm. When one that sounded was among them, the sound playing stops.
  // Returns whether any was unacknowledged.
  bool acknowledge(const TickTime& now, AlarmSounds& sounds);
  void interrupt();

  bool anyUnacknowledged() const;
  const AlarmMachine& operator[](int target) const { return m_alarms[target]; }

 private:
  std::array<AlarmMachine, 5> m_alarms{};
};

// The inputs of the five alarms (AlarmTarget's order) on the global settings and temperatures
// and the view's sensor states and switches, with the deadbands of `alarms`: the conditions are
// alarmcheck's, a faulted sensor's included.
std::array<AlarmInput, 5> alarmInputs(const PollView& view, const AlarmSet& alarms,
                                      const SensorWatch* watch = nullptr);

// A channel's lowest and highest temperature since the last reset, with their times.
class Extremes {
 public:
  void reset(std::chrono::system_clock::time_point now);
  // A temperature read at `at`; whether the lowest or the highest changed. A value equal to one
  // of them keeps the earlier time.
  bool add(double t, std::chrono::system_clock::time_point at);

  bool empty() const { return m_empty; }
  double min() const { return m_min; }
  double max() const { return m_max; }
  std::chrono::system_clock::time_point minAt() const { return m_minAt; }
  std::chrono::system_clock::time_point maxAt() const { return m_maxAt; }
  std::chrono::system_clock::time_point since() const { return m_since; }

 private:
  bool m_empty = true;
  double m_min = 0, m_max = 0;
  std::chrono::system_clock::time_point m_minAt{}, m_maxAt{}, m_since{};
};
