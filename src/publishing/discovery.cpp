#include "publishing/discovery.h"

#include <string_view>

#include "publishing/json.h"

namespace {

constexpr std::string_view kChannel[3] = {"x", "y", "z"};
constexpr std::string_view kUpper[3] = {"X", "Y", "Z"};
constexpr std::string_view kSensor[2] = {"s1", "s2"};

// A member of an object of the state's JSON, or None (Home Assistant's "unknown") where the
// state leaves it or its object out.
std::string fromState(std::string_view object, std::string_view member) {
  return "{{ value_json.get('" + std::string(object) + "', {}).get('" + std::string(member) +
         "') }}";
}

class Components {
 public:
  Components(JsonWriter& w, std::string prefix) : m_w(w), m_prefix(std::move(prefix)) {}

  // Starts component `key` of `platform`; its own options follow, then close().
  JsonWriter& add(std::string_view key, std::string_view platform, std::string_view name) {
    m_w.open(key).text("platform", platform).text("name", name);
    return m_w.text("unique_id", m_prefix + std::string(key));
  }

  // A binary sensor on a flag of the state: JSON's true and false render as True and False.
  JsonWriter& addFlag(std::string_view key, std::string_view name, std::string_view object,
                      std::string_view member) {
    return add(key, "binary_sensor", name)
        .text("value_template", fromState(object, member))
        .text("payload_on", "True")
        .text("payload_off", "False");
  }

 private:
  JsonWriter& m_w;
  std::string m_prefix;
};

}  // namespace

std::string discoveryJson(const DiscoveryDevice& device, const MqttTopics& topics,
                          const DiscoveryNames& names) {
  const std::string id = discoveryId(device.station);
  std::array<std::string, 3> channel;
  for (int i = 0; i < 3; ++i)
    channel[i] = names.channel[i].empty() ? "Канал " + std::string(kUpper[i]) : names.channel[i];
  std::array<std::string, 2> sensor;
  for (int i = 0; i < 2; ++i)
    sensor[i] = names.sensor[i].empty() ? "Датчик " + std::to_string(i + 1) : names.sensor[i];

  std::string out;
  out.reserve(4096);
  JsonWriter w(out);
  w.open("device")
      .text("identifiers", "kalorix_" + id)
      .text("name", "Kalorix " + device.station)
      .text("manufacturer", "Kalorix")
      .text("model", "Kalorix")
      .text("sw_version", device.version)
      .close();
  w.open("origin")
      .text("name", "Kalorix")
      .text("sw_version", device.version)
      .text("support_url", "https://kalorix.org/")
      .close();
  w.text("state_topic", topics.state).text("availability_topic", topics.availability);
  w.open("components");
  Components c(w, "kalorix_" + id + "_");
  for (int i = 0; i < 3; ++i)
    c.add("t_" + std::string(kChannel[i]), "sensor", channel[i])
        .text("device_class", "temperature")
        .text("state_class", "measurement")
        .text("unit_of_measurement", "°C")
        .integer("suggested_display_precision", 1)
        .text("value_template", fromState("temperature", kChannel[i]))
        .close();
  for (int i = 0; i < 3; ++i)
    c.add("axis_" + std::string(kChannel[i]), "sensor",
          "Ось " + std::string(kUpper[i]) + " джойстика")
        .text("entity_category", "diagnostic")
        .text("state_class", "measurement")
        .text("value_template", fromState("axis", kChannel[i]))
        .close();
  for (int i = 0; i < 2; ++i) c.addFlag(kSensor[i], sensor[i], "sensor", kSensor[i]).close();
  for (int i = 0; i < 3; ++i)
    c.addFlag("alarm_" + std::string(kChannel[i]), "Тревога: " + channel[i], "alarm", kChannel[i])
        .text("device_class", "problem")
        .close();
  for (int i = 0; i < 2; ++i)
    c.addFlag("alarm_" + std::string(kSensor[i]), "Тревога: " + sensor[i], "alarm", kSensor[i])
        .text("device_class", "problem")
        .close();
  for (int i = 0; i < 3; ++i) {
    if (!names.faultWatched[i]) continue;
    const std::string member = "'" + std::string(kChannel[i]) + "'";
    c.add("fault_" + std::string(kChannel[i]), "binary_sensor",
          "Неисправность датчика: " + channel[i])
        .text("device_class", "problem")
        .text("entity_category", "diagnostic")
        .text("value_template", "{% set f = value_json.get('sensor_fault', {}) %}{{ (f.get(" +
                                    member + ") is not none) if " + member + " in f else None }}")
        .text("payload_on", "True")
        .text("payload_off", "False")
        .close();
  }
  const std::string target[5] = {channel[0], channel[1], channel[2], sensor[0], sensor[1]};
  const std::string_view targetKey[5] = {"x", "y", "z", "s1", "s2"};
  for (int i = 0; i < 5; ++i) {
    if (!names.acknowledged[i]) continue;
    c.add("ack_" + std::string(targetKey[i]), "sensor", "Квитирование: " + target[i])
        .text("entity_category", "diagnostic")
        .text("value_template", fromState("acknowledgement", targetKey[i]))
        .close();
  }
  w.close();
  w.integer("qos", 0);
  w.finish();
  return out;
}
