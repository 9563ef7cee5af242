#include <algorithm>

#include "measurement/alarmstate.h"
#include "measurement/poll.h"
#include "measurement/settings.h"

namespace {

// Limits are inclusive: a temperature equal to a limit is in range.
bool outOfRange(double t, double lower, double upper) { return lower > t || t > upper; }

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

void presentAlarm(AlarmTarget target, bool sounding, bool red, PollView& view,
                  AlarmSounds& sounds) {
  // The sound comes first, then the colour.
  if (sounding) {
    if (target == AlarmLabel1)
      sounds.playCriticalStop();
    else
      sounds.beep();
  }
  view.setAlarm(target, red);
}

void alarmcheck(PollView& view, AlarmSounds& sounds) {
  auto check = [&](AlarmTarget target, bool alarm) {
    presentAlarm(target, alarm, alarm, view, sounds);
  };
  check(AlarmLabel1, outOfRange(tx, Tcfg.xw1, Tcfg.xw2) && Tcfg.xw);
  check(AlarmLabel2, outOfRange(ty, Tcfg.yw1, Tcfg.yw2) && Tcfg.yw);
  check(AlarmLabel3, outOfRange(tz, Tcfg.zw1, Tcfg.zw2) && Tcfg.zw);
  check(AlarmSens1, view.sensorChecked(0) && view.sensorSignal(0));
  check(AlarmSens2, view.sensorChecked(1) && view.sensorSignal(1));
}
