#include "measurement/alarmstate.h"

#include <algorithm>

namespace {

int64_t nanoseconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void AlarmMachine::configure(const AlarmOptions& options) {
  const bool newDelay = options.delay != m_options.delay;
  m_options = options;
  if (!newDelay) return;
  clearWindow();
  m_sampled = false;
  const int64_t twice = 2 * std::max<int64_t>(m_options.delay.count(), 0);
  m_width = std::max<int64_t>((twice + kSpan - 1) / kSpan, 1);
}

void AlarmMachine::update(const TickTime& now, const AlarmInput& input) {
  if (!m_begun) {
    m_begun = true;
    m_since = now.wall;
  }
  if (!input.enabled) {
    // Switched off, it is out of service: nothing to show, nothing to acknowledge, nothing held.
    if (m_phase != AlarmPhase::Normal) enter(AlarmPhase::Normal, now);
    clearWindow();
    m_sampled = false;
    return;
  }
  bool crossed = input.condition, held = input.held;
  if (m_options.delay.count() > 0) {
    const int64_t at = nanoseconds(now.steady);
    account(at);
    m_sampled = true;
    m_lastCrossed = input.condition;
    m_lastHeld = input.held;
    m_lastAt = at;
    crossed = input.condition && m_crossed >= m_options.delay.count();
    held = input.held || m_held >= m_options.delay.count();
  }
  switch (m_phase) {
    case AlarmPhase::Normal:
    case AlarmPhase::Returned:
      if (crossed) {
        enter(AlarmPhase::Unacknowledged, now);
        ++m_starts;
      }
      break;
    case AlarmPhase::Unacknowledged:
      if (!held) enter(AlarmPhase::Returned, now);
      break;
    case AlarmPhase::Acknowledged:
      if (!held) enter(AlarmPhase::Normal, now);
      break;
  }
}

bool AlarmMachine::acknowledge(const TickTime& now) {
  switch (m_phase) {
    case AlarmPhase::Unacknowledged:
      enter(AlarmPhase::Acknowledged, now);
      return true;
    case AlarmPhase::Returned:
      enter(AlarmPhase::Normal, now);
      return true;
    default:
      return false;
  }
}

void AlarmMachine::enter(AlarmPhase phase, const TickTime& now) {
  m_phase = phase;
  m_since = now.wall;
}

void AlarmMachine::account(int64_t now) {
  const int64_t slot = floorDiv(now, m_width);
  if (!m_windowStarted) {
    m_windowStarted = true;
    m_newest = slot;
  } else if (slot > m_newest) {
    advance(slot);
  }
  if (!m_sampled || !(m_lastCrossed || m_lastHeld) || now <= m_lastAt) return;
  // The last sample held from its tick until now; what lies before the window is gone already.
  add(std::max(m_lastAt, (m_newest - kSlots + 1) * m_width), now, m_lastCrossed, m_lastHeld);
}

void AlarmMachine::add(int64_t from, int64_t to, bool crossed, bool held) {
  for (int64_t s = floorDiv(from, m_width); from < to; ++s) {
    const int64_t end = std::min(to, (s + 1) * m_width);
    Slot& slot = m_slot[static_cast<size_t>(((s % kSlots) + kSlots) % kSlots)];
    if (crossed) {
      slot.crossed += end - from;
      m_crossed += end - from;
    }
    if (held) {
      slot.held += end - from;
      m_held += end - from;
    }
    from = end;
  }
}

void AlarmMachine::advance(int64_t slot) {
  if (slot - m_newest >= kSlots) {
    clearWindow();
    m_windowStarted = true;
  } else {
    for (int64_t s = m_newest + 1; s <= slot; ++s) {
      Slot& old = m_slot[static_cast<size_t>(((s % kSlots) + kSlots) % kSlots)];
      m_crossed -= old.crossed;
      m_held -= old.held;
      old = Slot{};
    }
  }
  m_newest = slot;
}

void AlarmMachine::clearWindow() {
  // Every slot is empty when the totals are: a window that holds nothing costs nothing to clear.
  if (m_crossed != 0 || m_held != 0) m_slot.fill(Slot{});
  m_crossed = m_held = 0;
  m_windowStarted = false;
}

void AlarmSet::configure(const std::array<AlarmOptions, 5>& options) {
  for (size_t i = 0; i < m_alarms.size(); ++i) m_alarms[i].configure(options[i]);
}

void AlarmSet::check(const TickTime& now, const std::array<AlarmInput, 5>& inputs, PollView& view,
                     AlarmSounds& sounds, std::array<bool, 5>* shown) {
  for (size_t i = 0; i < m_alarms.size(); ++i) m_alarms[i].update(now, inputs[i]);
  for (size_t i = 0; i < m_alarms.size(); ++i) {
    const AlarmMachine& alarm = m_alarms[i];
    presentAlarm(static_cast<AlarmTarget>(i), alarm.sounding(), alarm.red(), view, sounds);
    if (shown) (*shown)[i] = alarm.red();
  }
}

bool AlarmSet::acknowledge(const TickTime& now, AlarmSounds& sounds) {
  bool any = false, silenced = false;
  for (AlarmMachine& alarm : m_alarms) {
    const bool sounded = alarm.sounding();
    if (alarm.acknowledge(now)) {
      any = true;
      silenced = silenced || sounded;
    }
  }
  if (silenced) sounds.cancel();
  return any;
}

void AlarmSet::interrupt() {
  for (AlarmMachine& alarm : m_alarms) alarm.interrupt();
}

bool AlarmSet::anyUnacknowledged() const {
  return std::any_of(m_alarms.begin(), m_alarms.end(),
                     [](const AlarmMachine& a) { return a.unacknowledged(); });
}

void Extremes::reset(std::chrono::system_clock::time_point now) {
  m_empty = true;
  m_since = now;
}

bool Extremes::add(double t, std::chrono::system_clock::time_point at) {
  if (m_empty) {
    m_empty = false;
    m_min = m_max = t;
    m_minAt = m_maxAt = at;
    return true;
  }
  if (t < m_min) {
    m_min = t;
    m_minAt = at;
    return true;
  }
  if (t > m_max) {
    m_max = t;
    m_maxAt = at;
    return true;
  }
  return false;
}
