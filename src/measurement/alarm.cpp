#include <algorithm>

#include "measurement/alarmstate.h"
#include "measurement/poll.h"
#include "measurement/settings.h"

namespace {

// Limits are inclusive: a temperature equal to a limit is in range.
bool outOfRange(double t, double lower, double upper) { return lower > t || t > upper; }

// The sound comes first, then the colour.
void check(bool alarm, PollView& view, AlarmSounds& sounds, void (AlarmSounds::*sound)(),
           AlarmTarget target, std::array<bool, 5>* shown) {
  if (alarm) (sounds.*sound)();
  view.setAlarm(target, alarm);
  if (shown) (*shown)[target] = alarm;
}

AlarmInput limitInput(bool enabled, double t, double lower, double upper, double deadband) {
  const bool outside = enabled && outOfRange(t, lower, upper);
  AlarmInput input{enabled, outside, outside};
  if (enabled && !outside && deadband > 0) {
    // A band wider than half the span would leave no temperature to come back to.
    const double band = std::min(deadband, (upper - lower) / 2);
    input.held = lower + band > t || t > upper - band;
  }
  return input;
}

AlarmInput sensorInput(const PollView& view, int sensor) {
  const bool on = view.sensorSignal(sensor);
  const bool fired = on && view.sensorChecked(sensor);
  return {on, fired, fired};
}

}  // namespace

std::array<AlarmInput, 5> alarmInputs(const PollView& view, const AlarmSet& alarms,
                                      const SensorWatch* watch) {
  auto channel = [&](int c, double t, double lower, double upper, bool on) {
    if (watch && watch->faulted(c)) {
      const bool raised = on && watch->settings->faultAlarm;
      return AlarmInput{on, raised, raised};
    }
    return limitInput(on, t, lower, upper, alarms.options(c).deadband);
  };
  return {channel(0, tx, Tcfg.xw1, Tcfg.xw2, Tcfg.xw), channel(1, ty, Tcfg.yw1, Tcfg.yw2, Tcfg.yw),
          channel(2, tz, Tcfg.zw1, Tcfg.zw2, Tcfg.zw), sensorInput(view, 0), sensorInput(view, 1)};
}

void alarmcheck(PollView& view, AlarmSounds& sounds, std::array<bool, 5>* shown,
                const SensorWatch* watch) {
  // A faulted sensor's temperature is no reading to compare with the limits.
  auto channel = [watch](int c, double t, double lower, double upper, bool on) {
    if (watch && watch->faulted(c)) return on && watch->settings->faultAlarm;
    return outOfRange(t, lower, upper) && on;
  };
  check(channel(0, tx, Tcfg.xw1, Tcfg.xw2, Tcfg.xw), view, sounds, &AlarmSounds::playCriticalStop,
        AlarmLabel1, shown);
  check(channel(1, ty, Tcfg.yw1, Tcfg.yw2, Tcfg.yw), view, sounds, &AlarmSounds::beep, AlarmLabel2,
        shown);
  check(channel(2, tz, Tcfg.zw1, Tcfg.zw2, Tcfg.zw), view, sounds, &AlarmSounds::beep, AlarmLabel3,
        shown);
  check(view.sensorChecked(0) && view.sensorSignal(0), view, sounds, &AlarmSounds::beep, AlarmSens1,
        shown);
  check(view.sensorChecked(1) && view.sensorSignal(1), view, sounds, &AlarmSounds::beep, AlarmSens2,
        shown);
}
