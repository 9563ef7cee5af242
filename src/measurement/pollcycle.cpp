#include "measurement/pollcycle.h"

#include <chrono>
#include <utility>

#include "measurement/settings.h"
#include "report/guard.h"

PollCycle::PollCycle(JoystickDriver& driver, PollView& view, AlarmSounds& sounds)
    : m_driver(driver), m_view(view), m_sounds(sounds) {}

void PollCycle::tick(TickGuard& guard) {
  begin();
  finish(guard.guardSteps());
}

void PollCycle::steps(char decimalSeparator) {
  pollTick(m_driver, m_view, m_sounds, decimalSeparator, &m_tick);
}

void PollCycle::begin() {
  m_tick = TickRecord{};
  m_tick.time = std::chrono::system_clock::now();
  // What a tick that ends early does not get to decide stays as the last one left it.
  for (int i = 0; i < 3; ++i) m_tick.alarm[i] = m_channels[i].alarm;
  for (int i = 0; i < 2; ++i) {
    m_tick.sensor[i] = m_sensors[i].checked;
    m_tick.alarm[3 + i] = m_sensors[i].alarm;
  }
}

void PollCycle::finish(std::optional<std::string> fault) {
  m_tick.t = {tx, ty, tz};
  m_tick.completed = !fault && m_tick.code == JOYERR_NOERROR;
  if (fault) m_tick.fault = std::move(*fault);
  ++m_ticks;
  for (int i = 0; i < 3; ++i) {
    if (m_tick.converted[i]) ++m_channels[i].converted;
    m_channels[i].alarm = m_tick.alarm[i];
  }
  for (int i = 0; i < 2; ++i) {
    m_sensors[i].checked = m_tick.sensor[i];
    m_sensors[i].alarm = m_tick.alarm[3 + i];
  }
  for (const TickListener& listener : m_tickListeners) guarded([&] { listener(m_tick); });
}

void PollCycle::announce(AppliedSettings settings) {
  m_settings = std::move(settings);
  for (const SettingsListener& listener : m_settingsListeners)
    guarded([&] { listener(m_settings); });
}

void PollCycle::addTickListener(TickListener listener) {
  m_tickListeners.push_back(std::move(listener));
}

void PollCycle::addSettingsListener(SettingsListener listener) {
  guarded([&] { listener(m_settings); });
  m_settingsListeners.push_back(std::move(listener));
}
