#include "publishing/discovery.h"

#include <gtest/gtest.h>

#include "publishing/mqttstate.h"
#include "python_json.h"

namespace {

DiscoveryNames labNames() {
  DiscoveryNames n;
  n.channel = {"вода \"1\"", "печь\\2", ""};
  n.sensor = {"дверь", "окно"};
  return n;
}

const DiscoveryDevice kDevice{"печь", "1.4.0"};
const MqttTopics kTopics("kalorix", "печь");

TEST(Discovery, DeviceOriginTopicsAndComponents) {
  const std::string json = discoveryJson(kDevice, kTopics, labNames());
  EXPECT_EQ(pythonJson(json, "d['device'], d['origin'], d['state_topic'], d['availability_topic']"),
            "{'identifiers': 'kalorix_d0bfd0b5d187d18c', 'name': 'Kalorix печь', "
            "'manufacturer': 'Kalorix', 'model': 'Kalorix', 'sw_version': '1.4.0'} "
            "{'name': 'Kalorix', 'sw_version': '1.4.0', 'support_url': 'https://kalorix.org/'} "
            "kalorix/печь/state kalorix/печь/availability")
      << json;
  // key: platform, name, device class, state class, unit, category
  EXPECT_EQ(pythonJson(json,
                       "'\\n'.join(f\"{k}: {c['platform']}, {c['name']}, "
                       "{c.get('device_class')}, {c.get('state_class')}, "
                       "{c.get('unit_of_measurement')}, {c.get('entity_category')}\" "
                       "for k, c in d['components'].items())"),
            "t_x: sensor, вода \"1\", temperature, measurement, °C, None\n"
            "t_y: sensor, печь\\2, temperature, measurement, °C, None\n"
            "t_z: sensor, Канал Z, temperature, measurement, °C, None\n"
            "axis_x: sensor, Ось X джойстика, None, measurement, None, diagnostic\n"
            "axis_y: sensor, Ось Y джойстика, None, measurement, None, diagnostic\n"
            "axis_z: sensor, Ось Z джойстика, None, measurement, None, diagnostic\n"
            "s1: binary_sensor, дверь, None, None, None, None\n"
            "s2: binary_sensor, окно, None, None, None, None\n"
            "alarm_x: binary_sensor, Тревога: вода \"1\", problem, None, None, None\n"
            "alarm_y: binary_sensor, Тревога: печь\\2, problem, None, None, None\n"
            "alarm_z: binary_sensor, Тревога: Канал Z, problem, None, None, None\n"
            "alarm_s1: binary_sensor, Тревога: дверь, problem, None, None, None\n"
            "alarm_s2: binary_sensor, Тревога: окно, problem, None, None, None")
      << json;
  // Unique ids are the station's id and the key, whatever the names.
  EXPECT_EQ(pythonJson(json,
                       "all(c['unique_id'] == 'kalorix_d0bfd0b5d187d18c_' + k "
                       "for k, c in d['components'].items())"),
            "True");
  DiscoveryNames renamed = labNames();
  renamed.channel[0] = "масло";
  EXPECT_EQ(pythonJson(discoveryJson(kDevice, kTopics, renamed),
                       "[c['unique_id'] for c in d['components'].values()]"),
            pythonJson(json, "[c['unique_id'] for c in d['components'].values()]"));
}

// Each entity's template, as Home Assistant renders it (a sandboxed Jinja), gives the state's
// value, and None (unknown) where the state leaves it out; binary sensors give their payloads.
TEST(Discovery, TemplatesReadTheState) {
  DiscoveryNames names = labNames();
  names.faultWatched = {true, false, false};
  names.acknowledged = {false, false, false, false, true};
  StateSample full;
  full.temperature = {23.45, -0.5, 100};
  full.axis = std::array<int32_t, 3>{1, 65535, 0};
  full.sensor = std::array<bool, 2>{true, false};
  full.alarm = std::array<bool, 5>{false, true, false, false, true};
  full.sensorFault[0] = "high";
  full.acknowledgement[4] = "unacknowledged";
  StateSample healthy = full;
  healthy.sensorFault[0] = std::string_view();
  const std::string doc = "{\"discovery\":" + discoveryJson(kDevice, kTopics, names) +
                          ",\"states\":[" + stateJson(full) + "," + stateJson(healthy) + "," +
                          stateJson(StateSample{}) + "]}";
  const std::string rendered = pythonJson(
      doc,
      "'\\n'.join(k + ': ' + ', '.join(__import__('jinja2.sandbox').sandbox."
      "ImmutableSandboxedEnvironment().from_string(c['value_template']).render(value_json=s) "
      "for s in d['states']) + (f\" ({c['payload_on']}/{c['payload_off']})\" "
      "if 'payload_on' in c else '') for k, c in d['discovery']['components'].items())");
  EXPECT_EQ(rendered,
            "t_x: 23.45, 23.45, None\n"
            "t_y: -0.5, -0.5, None\n"
            "t_z: 100, 100, None\n"
            "axis_x: 1, 1, None\n"
            "axis_y: 65535, 65535, None\n"
            "axis_z: 0, 0, None\n"
            "s1: True, True, None (True/False)\n"
            "s2: False, False, None (True/False)\n"
            "alarm_x: False, False, None (True/False)\n"
            "alarm_y: True, True, None (True/False)\n"
            "alarm_z: False, False, None (True/False)\n"
            "alarm_s1: False, False, None (True/False)\n"
            "alarm_s2: True, True, None (True/False)\n"
            "fault_x: True, False, None (True/False)\n"
            "ack_s2: unacknowledged, unacknowledged, None")
      << doc;
  EXPECT_EQ(pythonJson(doc,
                       "d['discovery']['components']['fault_x']['device_class'], "
                       "d['discovery']['components']['fault_x']['entity_category']"),
            "problem diagnostic");
}

}  // namespace
