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

}  // namespace

void alarmcheck(PollView& view, AlarmSounds& sounds, std::array<bool, 5>* shown) {
  check(outOfRange(tx, Tcfg.xw1, Tcfg.xw2) && Tcfg.xw, view, sounds, &AlarmSounds::playCriticalStop,
        AlarmLabel1, shown);
  check(outOfRange(ty, Tcfg.yw1, Tcfg.yw2) && Tcfg.yw, view, sounds, &AlarmSounds::beep,
        AlarmLabel2, shown);
  check(outOfRange(tz, Tcfg.zw1, Tcfg.zw2) && Tcfg.zw, view, sounds, &AlarmSounds::beep,
        AlarmLabel3, shown);
  check(view.sensorChecked(0) && view.sensorSignal(0), view, sounds, &AlarmSounds::beep, AlarmSens1,
        shown);
  check(view.sensorChecked(1) && view.sensorSignal(1), view, sounds, &AlarmSounds::beep, AlarmSens2,
        shown);
}
