#include "config/sensorssection.h"

#include <cmath>
#include <optional>

#include "config/profile.h"
#include "measurement/numbers.h"
#include "measurement/text.h"

namespace {

constexpr char kLetter[3] = {'x', 'y', 'z'};
// The suffixes of the alarms' keys, in AlarmTarget's order.
constexpr const char* kAlarmSuffix[5] = {"x", "y", "z", "s1", "s2"};

std::string key(const char* name, int channel) {
  return std::string(name) + '_' + kLetter[channel];
}

// A number as shortestText writes it, and finite.
std::optional<double> fraction(std::string_view text) {
  const std::optional<double> v = shortestFromText(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

class Reader {
 public:
  Reader(std::string_view text, std::vector<std::string>* complaints)
      : m_text(text), m_complaints(complaints) {}

  bool flag(const std::string& name, bool fallback) {
    const auto v = value(name);
    if (!v) return fallback;
    if (*v == "0" || *v == "1") return *v == "1";
    return complain(name, *v, fallback ? "1" : "0"), fallback;
  }

  int32_t reading(const std::string& name, int32_t fallback) {
    const auto v = value(name);
    if (!v) return fallback;
    const auto r = wholeFromText<int32_t>(*v);
    if (r && *r >= kReadingMin && *r <= kReadingMax) return *r;
    return complain(name, *v, intText(fallback)), fallback;
  }

  double seconds(const std::string& name, double fallback) {
    const auto v = value(name);
    if (!v) return fallback;
    const auto s = fraction(*v);
    if (s && *s >= 0 && *s <= kLongestSensorSeconds) return *s == 0 ? 0 : *s;
    return complain(name, *v, shortestText(fallback)), fallback;
  }

  // A width in °C: not below 0.
  double width(const std::string& name, double fallback) {
    const auto v = value(name);
    if (!v) return fallback;
    const auto w = fraction(*v);
    if (w && *w >= 0) return *w == 0 ? 0 : *w;
    return complain(name, *v, shortestText(fallback)), fallback;
  }

  // Empty or absent: not checked.
  std::optional<double> temperature(const std::string& name) {
    const auto v = value(name);
    if (!v || v->empty()) return std::nullopt;
    if (const auto t = fraction(*v)) return t;
    return complain(name, *v, {}), std::nullopt;
  }

  void complain(const std::string& name, std::string_view value, const std::string& taken) {
    if (!m_complaints) return;
    std::string line = "[sensors] " + name + "=" + std::string(value) + ": неверное значение, ";
    line += taken.empty() ? "не проверяется" : "взято " + taken;
    m_complaints->push_back(std::move(line));
  }

  void complainOrder(const std::string& low, const std::string& high, const std::string& taken) {
    if (m_complaints)
      m_complaints->push_back("[sensors] " + low + " больше " + high + ": " + taken);
  }

 private:
  std::optional<std::string> value(const std::string& name) {
    return profileRead(m_text, kSensorsSection, name);
  }

  std::string_view m_text;
  std::vector<std::string>* m_complaints;
};

}  // namespace

SensorSettings readSensorsSection(std::string_view iniText, std::vector<std::string>* complaints) {
  SensorSettings s;
  if (!profileHasSection(iniText, kSensorsSection)) return s;
  s.present = true;
  Reader r(iniText, complaints);
  const ChannelWatch defaults;
  for (int c = 0; c < 3; ++c) {
    ChannelWatch& w = s.channel[c];
    w.watch = r.flag(key("watch", c), defaults.watch);
    w.rawMin = r.reading(key("raw_min", c), defaults.rawMin);
    w.rawMax = r.reading(key("raw_max", c), defaults.rawMax);
    if (w.rawMin > w.rawMax) {
      r.complainOrder(key("raw_min", c), key("raw_max", c),
                      "взяты " + intText(defaults.rawMin) + " и " + intText(defaults.rawMax));
      w.rawMin = defaults.rawMin;
      w.rawMax = defaults.rawMax;
    }
    w.tMin = r.temperature(key("t_min", c));
    w.tMax = r.temperature(key("t_max", c));
    if (w.tMin && w.tMax && *w.tMin > *w.tMax) {
      r.complainOrder(key("t_min", c), key("t_max", c), "температура не проверяется");
      w.tMin.reset();
      w.tMax.reset();
    }
    w.stuckSeconds = r.seconds(key("stuck", c), defaults.stuckSeconds);
    w.rescale = r.flag(key("rescale", c), defaults.rescale);
  }
  const SensorSettings d;
  s.faultDelay = r.seconds("fault_delay", d.faultDelay);
  s.normDelay = r.seconds("norm_delay", d.normDelay);
  s.faultAlarm = r.flag("fault_alarm", d.faultAlarm);
  for (int a = 0; a < 5; ++a) {
    const std::string suffix = std::string("_") + kAlarmSuffix[a];
    AlarmSetting& alarm = s.alarm[a];
    alarm.delay = r.seconds("alarm_delay" + suffix, 0);
    if (a < 3) alarm.deadband = r.width("deadband" + suffix, 0);
    alarm.latch = r.flag("latch" + suffix, false);
  }
  return s;
}

void writeSensorsSection(std::string& iniText, const SensorSettings& s) {
  auto put = [&](const std::string& name, const std::string& value) {
    profileWrite(iniText, kSensorsSection, name, value);
  };
  auto temperature = [](const std::optional<double>& t) {
    return t ? shortestText(*t) : std::string();
  };
  for (int c = 0; c < 3; ++c) {
    const ChannelWatch& w = s.channel[c];
    put(key("watch", c), w.watch ? "1" : "0");
    put(key("raw_min", c), intText(w.rawMin));
    put(key("raw_max", c), intText(w.rawMax));
    put(key("t_min", c), temperature(w.tMin));
    put(key("t_max", c), temperature(w.tMax));
    put(key("stuck", c), shortestText(w.stuckSeconds));
    put(key("rescale", c), w.rescale ? "1" : "0");
  }
  put("fault_delay", shortestText(s.faultDelay));
  put("norm_delay", shortestText(s.normDelay));
  put("fault_alarm", s.faultAlarm ? "1" : "0");
  auto putSet = [&](const std::string& name, bool set, const std::string& value) {
    if (set || profileRead(iniText, kSensorsSection, name)) put(name, value);
  };
  for (int a = 0; a < 5; ++a) {
    const std::string suffix = std::string("_") + kAlarmSuffix[a];
    const AlarmSetting& alarm = s.alarm[a];
    putSet("alarm_delay" + suffix, alarm.delay != 0, shortestText(alarm.delay));
    if (a < 3) putSet("deadband" + suffix, alarm.deadband != 0, shortestText(alarm.deadband));
    putSet("latch" + suffix, alarm.latch, alarm.latch ? "1" : "0");
  }
}
