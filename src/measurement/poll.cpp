#include "measurement/poll.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "measurement/alarmstate.h"
#include "measurement/conversion.h"
#include "measurement/fpfault.h"
#include "measurement/numbers.h"
#include "measurement/settings.h"

// Built once: a tick with a driver error must not build its text again every time.
const std::string& joyErrorText(uint32_t code) {
  static const std::string noDriver = "Драйвер джойстика не установлен";
  static const std::string invalidParam = "Неправильные параметры джойстика";
  static const std::string unplugged = "Джойстик отключен";
  static const std::string unknown = "Неизвестная ошибка с джойстиком";
  switch (code) {
    case MMSYSERR_NODRIVER:
      return noDriver;
    case MMSYSERR_INVALPARAM:
      return invalidParam;
    case JOYERR_UNPLUGGED:
      return unplugged;
    default:
      return unknown;
  }
}

namespace {

// The gauge clamps the whole 64-bit rounded value: cutting it to its low 32 bits first would show
// 2^32 + 50 as a gauge at 50.
int gaugePosition(double t) {
  const int64_t r = roundToInt64(t);
  return r < 0 ? 0 : r > 100 ? 100 : static_cast<int>(r);
}

// Converts a watched channel: a fault, or a temperature whose value text cannot be rounded, is
// the sensor's condition at this reading, and the temperature stays as it was. The reading goes
// to the channel's detector; the view hears of a change of its fault.
bool convertWatched(int c, int32_t kind, double a, double b, double cc, double d, int32_t x,
                    double& t, const AxisScale& scale, SensorWatch& watch, PollView& view) {
  ChannelReading r;
  r.reading = x;
  r.axisMissing = scale.source == AxisScale::Source::Missing;
  r.scaleDiffers =
      checkScale(watch.calibrated[c], scale, watch.settings->channel[c].rescale).differs;
  // Ten times the temperature must round to a 64-bit integer for its text; compared, not
  // rounded, since the floating-point flags cost more than the rest of the watch.
  constexpr long double kLargestTenfold = 9.2e18L;
  bool converted = false;
  r.conversion = ChannelReading::Conversion::Faulted;
  try {
    double now = t;
    converted = convertChannel(kind, a, b, cc, d, x, now);
    if (!converted) {
      r.conversion = ChannelReading::Conversion::None;
    } else if (std::fabs(static_cast<long double>(now) * 10) < kLargestTenfold) {
      r.conversion = ChannelReading::Conversion::Converted;
      r.t = now;
      t = now;
    } else {
      converted = false;
    }
  } catch (const FpFault&) {
    converted = false;
  }
  SensorFaultDetector& detector = *watch.detector[c];
  detector.update(r, watch.now, watch.wall);
  if (detector.cause() != watch.told[c] || detector.since() != watch.toldSince[c]) {
    watch.told[c] = detector.cause();
    watch.toldSince[c] = detector.since();
    view.setSensorFault(static_cast<Channel>(c), detector.cause(), detector.reading(),
                        detector.since());
  }
  return converted;
}

// The reading as the driver's signed 32-bit value; short enough to stay in the string itself.
std::string rawText(uint32_t reading) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int32_t>(reading));
  return std::string(buf, res.ptr);
}

}  // namespace

void pollTick(JoystickDriver& driver, PollView& view, AlarmSounds& sounds, char decimalSeparator,
              TickRecord* record, SensorWatch* watch, const KeptAlarms* alarms) {
  JoyInfo joy;
  const uint32_t code = driver.joyGetPos(0, joy);
  if (record) record->code = code;
  if (code != JOYERR_NOERROR) {
    view.setJoyErrorText(joyErrorText(code));
    // An unknown code only changes the text; the window stays as it was.
    if (code == MMSYSERR_NODRIVER || code == MMSYSERR_INVALPARAM || code == JOYERR_UNPLUGGED) {
      view.setJoyErrorVisible(true);
    }
    return;
  }
  view.setJoyErrorVisible(false);
  // The record of this second read is the one shown; its code is not looked at.
  driver.joyGetPos(0, joy);
  if (record) record->joy = joy;

  // sens1 and sens2 are one radio group: with both buttons down only sens2 stays checked.
  const bool button1 = (joy.wButtons & 1u) != 0;
  const bool button2 = (joy.wButtons & 2u) != 0;
  view.setSensors(button1 && !button2, button2);
  if (record) record->sensor = {button1 && !button2, button2};

  // Channel X is fed by the joystick's Y axis and channel Y by its X axis. A fault leaves the
  // faulting channel's temperature alone and ends the tick here.
  const auto xRaw = static_cast<int32_t>(joy.wYpos);
  const auto yRaw = static_cast<int32_t>(joy.wXpos);
  const auto zRaw = static_cast<int32_t>(joy.wZpos);
  std::array<bool, 3> scratch{};
  std::array<bool, 3>& converted = record ? record->converted : scratch;
  std::array<AxisScale, 3> scales{};
  if (record || watch) scales = driver.axisScales();
  if (record)
    for (int c = 0; c < 3; ++c) {
      const AxisScale& own = scales[kAxisOfChannel[c]];
      const std::optional<AxisScale>& readOn = watch ? watch->readOn[c] : std::nullopt;
      record->readingScale[c] = readOn && own.source == AxisScale::Source::Node ? *readOn : own;
    }
  auto convert = [&](int c, int32_t kind, double a, double b, double cc, double d, int32_t x,
                     double& t) {
    if (!watch || !watch->watched(c)) return convertChannel(kind, a, b, cc, d, x, t);
    const bool done =
        convertWatched(c, kind, a, b, cc, d, x, t, scales[kAxisOfChannel[c]], *watch, view);
    if (record) record->sensorFault[c] = watch->detector[c]->cause();
    return done;
  };
  converted[0] = convert(0, Tcfg.x_fun, Tcfg.ax, Tcfg.bx, Tcfg.cx, Tcfg.dx, xRaw, tx);
  converted[1] = convert(1, Tcfg.y_fun, Tcfg.ay, Tcfg.by, Tcfg.cy, Tcfg.dy, yRaw, ty);
  converted[2] = convert(2, Tcfg.z_fun, Tcfg.az, Tcfg.bz, Tcfg.cz, Tcfg.dz, zRaw, tz);

  view.setGauge(ChannelX, gaugePosition(tx));
  view.setGauge(ChannelY, gaugePosition(ty));
  view.setGauge(ChannelZ, gaugePosition(tz));

  // A faulted sensor's temperature is not shown as one.
  static const std::string noReading = kNoReadingText;
  auto value = [&](int c, double t) {
    return watch && watch->faulted(c) ? noReading : valueText(t, decimalSeparator);
  };
  view.setValueText(ChannelX, value(0, tx));
  view.setValueText(ChannelY, value(1, ty));
  view.setValueText(ChannelZ, value(2, tz));

  view.setRawText(ChannelX, rawText(joy.wYpos));
  view.setRawText(ChannelY, rawText(joy.wXpos));
  view.setRawText(ChannelZ, rawText(joy.wZpos));

  if (alarms)
    alarms->set->check(*alarms->now, alarmInputs(view, *alarms->set, watch), view, sounds,
                       record ? &record->alarm : nullptr);
  else
    alarmcheck(view, sounds);
}
