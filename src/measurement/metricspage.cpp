#include "measurement/metricspage.h"

#include <algorithm>
#include <cmath>

#include "measurement/numbers.h"
#include "measurement/text.h"

namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : m_out(out) {}

  void family(std::string_view name, std::string_view type, std::string_view help) {
    m_name = name;
    m_out += "# HELP ";
    m_out += name;
    m_out += ' ';
    m_out += help;
    m_out += "\n# TYPE ";
    m_out += name;
    m_out += ' ';
    m_out += type;
    m_out += '\n';
  }

  // Starts a sample of the current family; labels and the value follow.
  Writer& sample() {
    m_out += m_name;
    m_labels = 0;
    return *this;
  }
  Writer& label(std::string_view name, std::string_view value) {
    m_out += m_labels++ == 0 ? '{' : ',';
    m_out += name;
    m_out += "=\"";
    m_out += labelValue(value);
    m_out += '"';
    return *this;
  }
  void value(double v) { end(metricNumber(v)); }
  void flag(bool v) { end(v ? "1" : "0"); }
  template <class Int>
  void integer(Int v) {
    close();
    appendInt(m_out, v);
    m_out += '\n';
  }

 private:
  void close() {
    if (m_labels > 0) m_out += '}';
    m_out += ' ';
  }
  void end(std::string_view text) {
    close();
    m_out += text;
    m_out += '\n';
  }

  std::string& m_out;
  std::string_view m_name;
  int m_labels = 0;
};

constexpr std::string_view kChannel[3] = {"x", "y", "z"};
constexpr std::string_view kTarget[5] = {"x", "y", "z", "s1", "s2"};
constexpr std::string_view kSensor[2] = {"1", "2"};

}  // namespace

std::string metricNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return shortestText(value, '.');
}

std::string labelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t n = utf8Length(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      switch (text[0]) {
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\n':
          out += "\\n";
          break;
        default:
          out += text[0];
      }
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string metricsText(const MetricsSnapshot& s) {
  const bool polling = s.pollIntervalSeconds > 0;
  // Nothing is measured while polling is stopped: the last tick's values are not "now".
  const bool completed = polling && s.lastTickCompleted;
  const bool buttonsRead = s.joystickStatus == 0u;
  std::string out;
  out.reserve(4096);
  Writer w(out);

  w.family("kalorix_temperature", "gauge",
           "Temperature of the channel as its calibration formula computes it.");
  for (int i = 0; i < 3; ++i)
    if (completed && s.temperature[i] && !s.sensorFault[i])
      w.sample()
          .label("channel", kChannel[i])
          .label("name", s.channelName[i])
          .value(*s.temperature[i]);

  w.family("kalorix_axis_position", "gauge",
           "Joystick axis position of the last successful read (axis y feeds channel x, axis x "
           "channel y, axis z channel z).");
  if (completed && s.axis)
    for (int i = 0; i < 3; ++i) w.sample().label("axis", kChannel[i]).integer((*s.axis)[i]);

  w.family("kalorix_sensor", "gauge", "1 while the sensor's indicator is checked.");
  if (buttonsRead)
    for (int i = 0; i < 2; ++i)
      w.sample()
          .label("sensor", kSensor[i])
          .label("name", withoutMnemonics(s.sensorName[i]))
          .flag(s.sensor[i]);

  w.family("kalorix_alarm", "gauge",
           "1 while the target is shown red: a channel out of its limits or a sensor signalling.");
  if (completed)
    for (int i = 0; i < 5; ++i) w.sample().label("target", kTarget[i]).flag(s.alarm[i]);

  if (s.sensorsWatched) {
    w.family("kalorix_sensor_fault", "gauge",
             "1 while the channel's sensor is faulted (open, shorted, stuck, off its range or "
             "scale); only for watched channels.");
    for (int i = 0; i < 3; ++i)
      if (completed && s.sensorWatched[i])
        w.sample()
            .label("channel", kChannel[i])
            .label("name", s.channelName[i])
            .flag(s.sensorFault[i]);
  }

  if (std::find(s.alarmKept.begin(), s.alarmKept.end(), true) != s.alarmKept.end()) {
    w.family("kalorix_alarm_unacknowledged", "gauge",
             "1 while the alarm waits to be acknowledged: raised, or ended and not yet "
             "acknowledged; only for alarms with a latch or a delay.");
    for (int i = 0; i < 5; ++i)
      if (s.alarmKept[i]) w.sample().label("channel", kTarget[i]).flag(s.unacknowledged[i]);
  }

  w.family("kalorix_alarm_enabled", "gauge", "1 while the channel's limit alarm is switched on.");
  for (int i = 0; i < 3; ++i) w.sample().label("channel", kChannel[i]).flag(s.alarmEnabled[i]);

  w.family("kalorix_limit", "gauge", "Lower and upper alarm limits of the channel.");
  for (int i = 0; i < 3; ++i) {
    w.sample().label("channel", kChannel[i]).label("bound", "low").value(s.lowLimit[i]);
    w.sample().label("channel", kChannel[i]).label("bound", "high").value(s.highLimit[i]);
  }

  w.family("kalorix_joystick_status", "gauge",
           "Driver result of the last poll: 0 read, 6 no driver, 11 invalid parameters, 167 "
           "unplugged.");
  if (s.joystickStatus) w.sample().integer(*s.joystickStatus);

  w.family("kalorix_polling", "gauge",
           "1 while the poll timer runs, 0 while polling is stopped (a poll interval of 0).");
  w.sample().flag(polling);

  w.family("kalorix_poll_interval_seconds", "gauge", "Poll interval; 0 while polling is stopped.");
  w.sample().value(s.pollIntervalSeconds);

  w.family("kalorix_poll_ticks_total", "counter", "Poll ticks since the program started.");
  w.sample().integer(s.ticks);

  w.family("kalorix_poll_faults_total", "counter",
           "Poll ticks ended by a floating-point fault since the program started.");
  w.sample().integer(s.faults);

  w.family("kalorix_last_reading_timestamp_seconds", "gauge",
           "Unix time of the last poll that read the joystick.");
  if (s.lastReadingSeconds) w.sample().value(*s.lastReadingSeconds);

  w.family("kalorix_waiting_for_ok", "gauge",
           "1 while a message dialog or an error report waits for its OK.");
  w.sample().flag(s.waitingForOk);

  w.family("kalorix_recording", "gauge", "1 while a recording is on, paused or not.");
  w.sample().flag(s.recording);

  w.family("kalorix_recording_paused", "gauge",
           "1 while the recording waits for room on a full disk, its rows dropped.");
  w.sample().flag(s.recordingPaused);

  w.family("kalorix_recording_rows_dropped_total", "counter",
           "Rows the recording dropped for lack of room since the program started.");
  w.sample().integer(s.recordingRowsDropped);

  w.family("kalorix_http_requests_total", "counter",
           "Requests the monitoring endpoint answered, by status code.");
  for (const auto& [code, count] : s.httpRequests) {
    std::string text;
    appendInt(text, code);
    w.sample().label("code", text).integer(count);
  }

  w.family("kalorix_http_connections_refused_total", "counter",
           "Connections the monitoring endpoint closed without an answer to a request: silent "
           "ones that gave way at its connection cap, clients that did not read their answers.");
  w.sample().integer(s.connectionsRefused);

  if (s.webConfigReloadSuccessful) {
    w.family("kalorix_web_config_last_reload_successful", "gauge",
             "1 when the web configuration file's last reading was good.");
    w.sample().flag(*s.webConfigReloadSuccessful);
    w.family("kalorix_web_config_last_reload_success_timestamp_seconds", "gauge",
             "Unix time of the web configuration file's last good reading.");
    w.sample().value(s.webConfigReloadSuccessSeconds);
  }
  if (s.mqttConnected) {
    w.family("kalorix_mqtt_connected", "gauge",
             "1 while the MQTT broker of --mqtt has the connection, 0 while it cannot be reached.");
    w.sample().flag(*s.mqttConnected);
  }

  return out;
}
