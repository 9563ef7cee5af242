#include "publishing/mqtturl.h"

#include <gtest/gtest.h>

namespace {

TEST(MqttUrl, RowsTakenAndRefused) {
  const struct {
    const char* text;
    bool tls;
    const char* host;  // nullptr: refused
    int port;
  } rows[] = {
      {"mqtt://broker", false, "broker", 1883},
      {"mqtts://broker", true, "broker", 8883},
      {"mqtt://broker.lab.example:1884", false, "broker.lab.example", 1884},
      {"MQTTS://Broker:1", true, "Broker", 1},
      {"mqtt://192.168.1.20:65535", false, "192.168.1.20", 65535},
      {"mqtt://[::1]", false, "::1", 1883},
      {"mqtts://[fd00::5]:8884", true, "fd00::5", 8884},
      {"mqtt://my-pi", false, "my-pi", 1883},
      {"broker:1883", false, nullptr, 0},
      {"tcp://broker", false, nullptr, 0},
      {"http://broker", false, nullptr, 0},
      {"mqtt://", false, nullptr, 0},
      {"mqtt://:1883", false, nullptr, 0},
      {"mqtt://broker:", false, nullptr, 0},
      {"mqtt://broker:0", false, nullptr, 0},
      {"mqtt://broker:65536", false, nullptr, 0},
      {"mqtt://broker:+80", false, nullptr, 0},
      {"mqtt://broker:1883/", false, nullptr, 0},
      {"mqtt://broker/kalorix", false, nullptr, 0},
      {"mqtt://broker?x=1", false, nullptr, 0},
      {"mqtt:// broker", false, nullptr, 0},
      {"mqtt://-broker", false, nullptr, 0},
      {"mqtt://broker-.lab", false, nullptr, 0},
      {"mqtt://a..b", false, nullptr, 0},
      {"mqtt://300.1.1.1", false, nullptr, 0},
      {"mqtt://::1", false, nullptr, 0},
      {"mqtt://[::1", false, nullptr, 0},
      {"mqtt://[zz::1]", false, nullptr, 0},
      {"mqtt://[::1]1883", false, nullptr, 0},
      {"mqtt://печь", false, nullptr, 0},
  };
  for (const auto& r : rows) {
    const auto url = parseMqttUrl(r.text);
    if (r.host == nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string>(url)) << r.text;
      EXPECT_EQ(std::get<std::string>(url),
                std::string("Неправильный адрес для --mqtt: ") + r.text +
                    " (нужен mqtt://узел[:порт] или mqtts://узел[:порт])");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<MqttUrl>(url)) << r.text << ": " << std::get<1>(url);
    const MqttUrl& u = std::get<MqttUrl>(url);
    EXPECT_EQ(u.tls, r.tls) << r.text;
    EXPECT_EQ(u.host, r.host) << r.text;
    EXPECT_EQ(u.port, r.port) << r.text;
  }
}

// A login typed into the URL lands in shell histories and process lists: refused without
// repeating it.
TEST(MqttUrl, LoginInTheUrlIsRefusedWithoutRepeatingIt) {
  for (const char* text : {"mqtt://kalorix:s3cret@broker", "mqtts://s3cret@broker:8883"}) {
    const auto url = parseMqttUrl(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(url)) << text;
    const std::string& message = std::get<std::string>(url);
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_NE(message.find("--mqtt-config"), std::string::npos) << message;
  }
}

TEST(MqttUrl, TextNamesTheBrokerWithItsPort) {
  EXPECT_EQ(std::get<MqttUrl>(parseMqttUrl("mqtt://broker")).text(), "mqtt://broker:1883");
  EXPECT_EQ(std::get<MqttUrl>(parseMqttUrl("mqtts://[::1]")).text(), "mqtts://[::1]:8883");
}

}  // namespace
