#include <algorithm>

#include "measurement/alarmstate.h"
#include "measurement/poll.h"
#include "measurement/settings.h"

namespace {

// Limits are inclusive: a temperature equal to a limit is in range.
bool outOfRange(double t, double lower, double upper) { return lower > t || t > upper; }

// The sound comes first, then the colour.
void check(bool alarm, PollView& view, AlarmSounds& sounds, void (AlarmSounds::*sound)(),
           AlarmTarget target) {
  if (alarm) (sounds.*sound)();
  view.setAlarm(target, alarm);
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

std::array<AlarmInput, 5> alarmInputs(const PollView& view, const AlarmSet& alarms) {
  return {limitInput(Tcfg.xw, tx, Tcfg.xw1, Tcfg.xw2, alarms.options(AlarmLabel1).deadband),
          limitInput(Tcfg.yw, ty, Tcfg.yw1, Tcfg.yw2, alarms.options(AlarmLabel2).deadband),
          limitInput(Tcfg.zw, tz, Tcfg.zw1, Tcfg.zw2, alarms.options(AlarmLabel3).deadband),
          sensorInput(view, 0), sensorInput(view, 1)};
}

void alarmcheck(PollView& view, AlarmSounds& sounds) {
  check(outOfRange(tx, Tcfg.xw1, Tcfg.xw2) && Tcfg.xw, view, sounds, &AlarmSounds::playCriticalStop,
        AlarmLabel1);
  check(outOfRange(ty, Tcfg.yw1, Tcfg.yw2) && Tcfg.yw, view, sounds, &AlarmSounds::beep,
        AlarmLabel2);
  check(outOfRange(tz, Tcfg.zw1, Tcfg.zw2) && Tcfg.zw, view, sounds, &AlarmSounds::beep,
        AlarmLabel3);
  check(view.sensorChecked(0) && view.sensorSignal(0), view, sounds, &AlarmSounds::beep,
        AlarmSens1);
  check(view.sensorChecked(1) && view.sensorSignal(1), view, sounds, &AlarmSounds::beep,
        AlarmSens2);
}
