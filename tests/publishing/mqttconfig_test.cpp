#include "publishing/mqttconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "in_child.h"

namespace fs = std::filesystem;

namespace {

class MqttConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kalorix-mqttconfig-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& text, mode_t mode = 0600, const char* name = "mqtt.conf") {
    const fs::path file = dir / name;
    std::ofstream(file, std::ios::binary) << text;
    chmod(file.c_str(), mode);
    return file;
  }

  std::string refusal(const std::string& text, bool tls = true, mode_t mode = 0600) {
    const auto read = readMqttConfig(write(text, mode), tls);
    return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : "";
  }

  fs::path dir;
};

TEST_F(MqttConfigFile, KeysAndTheirDefaults) {
  std::ofstream(dir / "ca.pem") << "x";
  std::ofstream(dir / "me.pem") << "x";
  std::ofstream(dir / "me.key") << "x";
  const fs::path file = write(
      "\xEF\xBB\xBF# the lab's broker\r\n"
      "[mqtt]\r\n"
      "user = kalorix\r\n"
      "password=\"  two words # and a hash \"\r\n"
      "; certificates beside this file\n"
      "ca_file=ca.pem\n"
      "cert_file=me.pem\n"
      "key_file=" +
      (dir / "me.key").string() +
      "\n"
      "prefix=lab/kalorix\n"
      "interval=0.25\n"
      "retain=1\n");
  const auto read = readMqttConfig(file, true);
  ASSERT_TRUE(std::holds_alternative<MqttConfig>(read)) << std::get<std::string>(read);
  const MqttConfig& c = std::get<MqttConfig>(read);
  EXPECT_EQ(c.user, "kalorix");
  EXPECT_EQ(c.password, "  two words # and a hash ");
  EXPECT_EQ(c.caFile, dir / "ca.pem");
  EXPECT_EQ(c.certFile, dir / "me.pem");
  EXPECT_EQ(c.keyFile, dir / "me.key");
  EXPECT_EQ(c.prefix, "lab/kalorix");
  EXPECT_EQ(c.interval.count(), 0.25);
  EXPECT_TRUE(c.retain);

  const auto empty = readMqttConfig(write(""), false);
  ASSERT_TRUE(std::holds_alternative<MqttConfig>(empty));
  const MqttConfig& d = std::get<MqttConfig>(empty);
  EXPECT_EQ(d.user, "");
  EXPECT_EQ(d.password, "");
  EXPECT_TRUE(d.caFile.empty());
  EXPECT_EQ(d.prefix, "kalorix");
  EXPECT_EQ(d.interval.count(), 1.0);
  EXPECT_FALSE(d.retain);
}

TEST_F(MqttConfigFile, RefusedRows) {
  const struct {
    const char* name;
    const char* text;
    bool tls;
    const char* says;  // a part of the message
  } rows[] = {
      {"no equals sign", "user=a\nkalorix\n", true, "строка 2: нет знака «=»"},
      {"unknown key", "\nhost=broker\n", true, "строка 2: неизвестный ключ «host»"},
      {"repeated key", "prefix=a\nprefix=b\n", true, "строка 2: ключ prefix уже задан в строке 1"},
      {"interval with a comma", "interval=0,5", true, "interval: «0,5»"},
      {"interval zero", "interval=0", true, "interval: «0»"},
      {"interval negative", "interval=-1", true, "interval: «-1»"},
      {"interval with exponent", "interval=1e3", true, "interval: «1e3»"},
      {"interval longer than a day", "interval=86400.5", true, "interval: «86400.5»"},
      {"interval empty", "interval=", true, "interval: «»"},
      {"retain yes", "retain=yes", true, "retain: «yes» — нужно 0 или 1"},
      {"prefix with a wildcard", "prefix=lab/+", true, "prefix: «lab/+»"},
      {"prefix of the broker", "prefix=$SYS", true, "prefix: «$SYS»"},
      {"prefix with an empty level", "prefix=lab//k", true, "prefix: «lab//k»"},
      {"prefix ending in a slash", "prefix=lab/", true, "prefix: «lab/»"},
      {"user not UTF-8", "user=\xff", true, "user: недопустимые знаки"},
      {"password without user", "password=x", true, "строка 1: password задан без user"},
      {"ca file for a plain broker", "ca_file=/etc/hostname", false, "нужен только для mqtts://"},
      {"missing ca file", "ca_file=nope.pem", true, "ca_file: не удаётся открыть "},
      {"ca file a folder", "ca_file=.", true, "это папка, а не файл"},
      {"cert without key", "cert_file=/etc/hostname", true, "cert_file и key_file задаются вместе"},
  };
  for (const auto& r : rows) {
    const std::string message = refusal(r.text, r.tls);
    EXPECT_NE(message.find(r.says), std::string::npos) << r.name << ": " << message;
    EXPECT_EQ(message.rfind("Файл настроек MQTT " + (dir / "mqtt.conf").string(), 0), 0u)
        << r.name << ": " << message;
  }
}

// Whatever is wrong, a password is never repeated: not on a line without '=', not as the key
// of a mistyped line.
TEST_F(MqttConfigFile, MessagesNeverRepeatAPassword) {
  for (const char* text : {"user=u\nhunter2\n", "user=u\npasswrd=hunter2\n",
                           "user=u\npassword=hunter2\npassword=hunter2\n"}) {
    const std::string message = refusal(text);
    ASSERT_FALSE(message.empty()) << text;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  }
}

TEST_F(MqttConfigFile, APasswordOthersMayReadIsRefused) {
  const std::string path = (dir / "mqtt.conf").string();
  for (mode_t mode : {0640, 0604, 0644}) {
    const std::string message = refusal("user=u\npassword=p\n", true, mode);
    EXPECT_EQ(message, "Файл настроек MQTT " + path +
                           " хранит пароль, но его могут читать другие пользователи: закройте "
                           "его, chmod 600 " +
                           path)
        << std::oct << mode;
  }
  // Without a password the mode is the user's business; with one, only its owner reads it.
  EXPECT_EQ(refusal("user=u\nprefix=lab\n", true, 0644), "");
  EXPECT_EQ(refusal("user=u\npassword=p\n", true, 0600), "");
  EXPECT_EQ(refusal("user=u\npassword=p\n", true, 0400), "");
}

TEST_F(MqttConfigFile, MissingFolderFifoAndUnreadable) {
  const std::string missing = (dir / "none.conf").string();
  EXPECT_EQ(std::get<std::string>(readMqttConfig(dir / "none.conf", false)),
            "Не удаётся открыть файл настроек MQTT " + missing + ": No such file or directory");
  EXPECT_EQ(std::get<std::string>(readMqttConfig(dir, false)),
            "Не удаётся открыть файл настроек MQTT " + dir.string() + ": это папка, а не файл");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(
      std::get<std::string>(readMqttConfig(dir / "fifo", false)),
      "Не удаётся открыть файл настроек MQTT " + (dir / "fifo").string() + ": это не обычный файл");
  // Root reads every file: the unreadable one is tried as another user.
  const fs::path file = write("prefix=lab\n", 0600);
  chmod(dir.c_str(), 0755);
  const std::string asNobody = inChild(
      [&] {
        const auto read = readMqttConfig(file, false);
        return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : "read";
      },
      true);
  EXPECT_EQ(asNobody,
            "Не удаётся открыть файл настроек MQTT " + file.string() + ": Permission denied");
}

}  // namespace
