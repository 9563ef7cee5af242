#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/recording_sounds.h"
#include "measurement/alarmstate.h"
#include "measurement/poll.h"

// Stands in for the windows a poll tick writes and the alarms read. Keeps the last value of every
// output and a log of every write in order; the sensor states and switches it reports are `sens`
// and `signal`. A quiet view keeps and logs nothing, as the poll benchmark wants it.
class RecordingView : public PollView {
 public:
  void setJoyErrorText(const std::string& text) override {
    if (quiet) return;
    errorText = text;
    other("errortext " + text);
  }
  void setJoyErrorVisible(bool visible) override {
    if (quiet) return;
    errorVisible = visible;
    other(visible ? "error shown" : "error hidden");
  }
  void setSensors(bool s1, bool s2) override {
    if (quiet) return;
    sens = {s1, s2};
    other(std::string("sensors ") + (s1 ? '1' : '0') + (s2 ? '1' : '0'));
  }
  bool sensorChecked(int sensor) const override { return sens[sensor]; }
  void setGauge(Channel c, int position) override {
    if (quiet) return;
    gauge[c] = position;
    other(std::string("gauge ") + name(c) + ' ' + std::to_string(position));
  }
  void setValueText(Channel c, const std::string& text) override {
    if (quiet) return;
    value[c] = text;
    other(std::string("text ") + name(c) + ' ' + text);
  }
  void setRawText(Channel c, const std::string& text) override {
    if (quiet) return;
    raw[c] = text;
    other(std::string("raw ") + name(c) + ' ' + text);
  }
  void setAlarm(AlarmTarget target, bool alarm) override {
    if (quiet) return;
    alarmed[target] = alarm;
    // How many sounds had been requested when the colour was set shows the sound came first.
    log.push_back("alarm " + std::to_string(target) + (alarm ? " red" : " face") +
                  (sounds ? " after " + std::to_string(sounds->requests.size()) : ""));
  }
  bool sensorSignal(int sensor) const override { return signal[sensor]; }
  void setSensorFault(Channel c, FaultCause cause, int32_t reading,
                      std::chrono::system_clock::time_point) override {
    if (quiet) return;
    other(std::string("fault ") + name(c) + ' ' +
          (cause == FaultCause::None ? "none" : std::string(faultCode(cause))) + ' ' +
          std::to_string(reading));
  }

  void setAlarmState(AlarmTarget target, AlarmPhase p,
                     std::chrono::system_clock::time_point since) override {
    if (quiet) return;
    phase[target] = p;
    phaseSince[target] = since;
  }
  void setExtremes(Channel c, const Extremes& e) override {
    if (quiet) return;
    extremes[c] = e;
  }

  static char name(Channel c) { return "XYZ"[c]; }

  // The colours as set, an unset one as the button face.
  std::array<bool, 5> red() const {
    std::array<bool, 5> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = alarmed[i].value_or(false);
    return out;
  }

  std::optional<std::string> errorText;
  std::optional<bool> errorVisible;
  std::array<bool, 2> sens{};
  std::array<std::optional<int>, 3> gauge;
  std::array<std::optional<std::string>, 3> value, raw;
  std::array<std::optional<bool>, 5> alarmed;
  std::array<bool, 2> signal{};
  // What the alarms' states and the extremes were last told.
  std::array<std::optional<AlarmPhase>, 5> phase;
  std::array<std::chrono::system_clock::time_point, 5> phaseSince{};
  std::array<std::optional<Extremes>, 3> extremes;
  const RecordingSounds* sounds = nullptr;
  std::vector<std::string> log;
  // Called with the log entry of every write but a colour, when set: a test of the alarms alone
  // makes such a write a failure.
  void (*onOtherWrite)(const std::string& entry) = nullptr;
  bool quiet = false;

 private:
  void other(std::string entry) {
    if (onOtherWrite) onOtherWrite(entry);
    log.push_back(std::move(entry));
  }
};
