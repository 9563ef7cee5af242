#include "app/cmdline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace {

using Kind = CommandLineOutcome::Kind;

TEST(CommandLine, OptionsHelpVersionAndErrors) {
  const struct {
    std::vector<const char*> args;
    Kind kind;
    const char* joystick;
    bool list;
    const char* textHas;
  } cases[] = {
      {{}, Kind::Run, "", false, ""},
      {{"--joystick", "Arduino Leonardo"}, Kind::Run, "Arduino Leonardo", false, ""},
      {{"--joystick=0300c1b4"}, Kind::Run, "0300c1b4", false, ""},
      {{"--list-joysticks"}, Kind::Run, "", true, ""},
      {{"--help"}, Kind::Help, "", false, "--list-joysticks"},
      {{"-h"}, Kind::Help, "", false, "--joystick <текст>"},
      {{"--help-all"}, Kind::Help, "", false, "--joystick"},
      {{"--version"}, Kind::Version, "", false, ""},
      {{"--bogus"}, Kind::Error, "", false, "Unknown option 'bogus'"},
      {{"--joystick"}, Kind::Error, "", false, "Missing value after '--joystick'"},
      {{"file.csv"}, Kind::Error, "", false, "Лишний аргумент: file.csv"},
  };
  for (const auto& c : cases) {
    QStringList args{QStringLiteral("kalorix")};
    for (const char* a : c.args) args << QString::fromUtf8(a);
    const std::string shown = args.join(QLatin1Char(' ')).toStdString();
    const CommandLineOutcome out = parseCommandLine(args);
    EXPECT_EQ(out.kind, c.kind) << shown;
    EXPECT_EQ(out.exitStatus(), c.kind == Kind::Error ? 2 : 0) << shown;
    EXPECT_EQ(out.options.joystick, c.joystick) << shown;
    EXPECT_EQ(out.options.listJoysticks, c.list) << shown;
    EXPECT_TRUE(out.text.contains(QString::fromUtf8(c.textHas))) << shown << "\n"
                                                                 << out.text.toStdString();
    // An error comes with the usage.
    if (c.kind == Kind::Error) {
      EXPECT_TRUE(out.text.contains(QStringLiteral("--help"))) << shown;
    }
  }
}

// --version says the newest entry of debian/changelog, the one place the version is written.
TEST(CommandLine, VersionIsThePackagesNewestEntry) {
  std::ifstream changelog(KALORIX_SOURCE_DIR "/debian/changelog");
  std::string first;
  ASSERT_TRUE(std::getline(changelog, first));
  const auto open = first.find('('), close = first.find(')');
  ASSERT_TRUE(open != std::string::npos && close > open) << first;
  const std::string version = first.substr(open + 1, close - open - 1);
  const CommandLineOutcome out =
      parseCommandLine({QStringLiteral("kalorix"), QStringLiteral("--version")});
  // The program's name, then the version.
  EXPECT_TRUE(out.text.trimmed().endsWith(QLatin1Char(' ') + QString::fromStdString(version)))
      << out.text.toStdString();
}

TEST(CommandLine, MetricsAddress) {
  const struct {
    const char* value;
    const char* host;  // nullptr: a bad option
    int port;
  } cases[] = {
      {"9435", "127.0.0.1", 9435},
      {"0.0.0.0:9435", "0.0.0.0", 9435},
      {"192.168.1.20:1", "192.168.1.20", 1},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"[::1]:9435", "::1", 9435},
      {"[::]:80", "::", 80},
      {"abc", nullptr, 0},
      {"0", nullptr, 0},
      {"65536", nullptr, 0},
      {"-1", nullptr, 0},
      {"+80", nullptr, 0},
      {"9435 ", nullptr, 0},
      {"１２３", nullptr, 0},  // full-width digits
      {"127.0.0.1:", nullptr, 0},
      {":9435", nullptr, 0},
      {"localhost:9435", nullptr, 0},
      {"::1:9435", nullptr, 0},
      {"300.1.1.1:9435", nullptr, 0},
      {"127.0.0.1:99999999999", nullptr, 0},
  };
  for (const auto& c : cases) {
    const CommandLineOutcome out = parseCommandLine(
        {QStringLiteral("kalorix"), QStringLiteral("--metrics"), QString::fromUtf8(c.value)});
    if (c.host == nullptr) {
      EXPECT_EQ(out.kind, Kind::Error) << c.value;
      EXPECT_EQ(out.exitStatus(), 2) << c.value;
      EXPECT_TRUE(out.text.startsWith(QStringLiteral("Неправильный адрес для --metrics: ") +
                                      QString::fromUtf8(c.value)))
          << out.text.toStdString();
      EXPECT_TRUE(out.text.contains(QStringLiteral("--metrics <[адрес:]порт>"))) << c.value;
    } else {
      EXPECT_EQ(out.kind, Kind::Run) << c.value;
      EXPECT_EQ(out.options.metricsHost, c.host) << c.value;
      EXPECT_EQ(out.options.metricsPort, c.port) << c.value;
    }
  }
  const CommandLineOutcome none = parseCommandLine({QStringLiteral("kalorix")});
  EXPECT_EQ(none.options.metricsPort, 0);
  EXPECT_EQ(parseCommandLine({QStringLiteral("kalorix"), QStringLiteral("--metrics")}).kind,
            Kind::Error);
}

// [::] takes IPv4 clients too: whoever filters the port for IPv4 only must learn it here.
TEST(CommandLine, HelpSaysWhichAddressFamiliesTheMetricsAddressesTake) {
  const CommandLineOutcome out =
      parseCommandLine({QStringLiteral("kalorix"), QStringLiteral("--help")});
  ASSERT_EQ(out.kind, Kind::Help);
  // The help is wrapped to the terminal's width.
  const QString help = out.text.simplified();
  for (const char* said : {"127.0.0.1 (этот компьютер)", "0.0.0.0: на всех адресах IPv4,",
                           "[::]: на всех адресах IPv6 и IPv4 (двойной стек)."})
    EXPECT_TRUE(help.contains(QString::fromUtf8(said))) << said << "\n" << out.text.toStdString();
}

TEST(CommandLine, RecordTakesAFileAndRefusesAnEmptyName) {
  const struct {
    std::vector<const char*> args;
    Kind kind;
    const char* record;
    const char* textHas;
  } cases[] = {
      {{}, Kind::Run, "", ""},
      {{"--record", "опыт 1.csv"}, Kind::Run, "опыт 1.csv", ""},
      {{"--record=/data/run.csv", "--joystick", "x"}, Kind::Run, "/data/run.csv", ""},
      {{"--help"}, Kind::Help, "", "--record <файл>"},
      {{"--record"}, Kind::Error, "", "Missing value after '--record'"},
      {{"--record", ""}, Kind::Error, "", "Пустое имя файла после --record"},
      {{"--record="}, Kind::Error, "", "Пустое имя файла после --record"},
  };
  for (const auto& c : cases) {
    QStringList args{QStringLiteral("kalorix")};
    for (const char* a : c.args) args << QString::fromUtf8(a);
    const std::string shown = args.join(QLatin1Char(' ')).toStdString();
    const CommandLineOutcome out = parseCommandLine(args);
    EXPECT_EQ(out.kind, c.kind) << shown;
    EXPECT_EQ(out.exitStatus(), c.kind == Kind::Error ? 2 : 0) << shown;
    EXPECT_EQ(out.options.record, QString::fromUtf8(c.record)) << shown;
    EXPECT_TRUE(out.text.contains(QString::fromUtf8(c.textHas))) << shown << "\n"
                                                                 << out.text.toStdString();
    if (c.kind == Kind::Error) {
      EXPECT_TRUE(out.text.contains(QStringLiteral("--help"))) << shown;
    }
  }
}

// --config over files in a folder of the test's own, named relative to it as the working folder.
class ConfigOption : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    dir = QDir::current().absolutePath().toStdString();
    std::ofstream("oven.ini") << "[SOME]\n";
    std::filesystem::create_directory("sub");
  }
  void TearDown() override { QDir::setCurrent(m_old); }
  std::string dir;

 private:
  QTemporaryDir m_dir;
  QString m_old;
};

TEST_F(ConfigOption, AReadableFileOrTheMessageWithTheUsage) {
  const std::string open = "Не удаётся открыть файл настроек " + dir;
  const std::string hint = "\nСоздайте его копией примера: cp /usr/share/kalorix/cfg.ini " + dir;
  const struct {
    const char* name;
    std::vector<const char*> args;
    CfgLayout layout;
    Kind kind;
    std::string config;   // the file the run uses
    std::string message;  // the refusal, for standard error and the message dialog
  } cases[] = {
      {"relative, made absolute",
       {"--config", "oven.ini"},
       CfgLayout::Folder,
       Kind::Run,
       dir + "/oven.ini",
       ""},
      {"with '=', combined",
       {"--config=./oven.ini", "--record", "r.csv", "--metrics", "9101"},
       CfgLayout::Folder,
       Kind::Run,
       dir + "/oven.ini",
       ""},
      {"the last wins",
       {"--config", "missing.ini", "--config", "oven.ini"},
       CfgLayout::Folder,
       Kind::Run,
       dir + "/oven.ini",
       ""},
      {"the last wins, refused",
       {"--config", "oven.ini", "--config", "missing.ini"},
       CfgLayout::Folder,
       Kind::Error,
       dir + "/missing.ini",
       open + "/missing.ini: No such file or directory"},
      {"empty",
       {"--config", ""},
       CfgLayout::Folder,
       Kind::Error,
       "",
       "Пустое имя файла после --config"},
      {"empty after '='",
       {"--config="},
       CfgLayout::Folder,
       Kind::Error,
       "",
       "Пустое имя файла после --config"},
      {"a folder",
       {"--config", "sub"},
       CfgLayout::Folder,
       Kind::Error,
       dir + "/sub",
       open + "/sub: это папка, а не файл"},
      {"missing, installed: how to make it",
       {"--config", "sub/oven.ini"},
       CfgLayout::System,
       Kind::Error,
       dir + "/sub/oven.ini",
       open + "/sub/oven.ini: No such file or directory" + hint + "/sub/oven.ini"},
      {"not a file at all",
       {"--config", "/dev/null"},
       CfgLayout::Folder,
       Kind::Error,
       "/dev/null",
       "Не удаётся открыть файл настроек /dev/null: это не обычный файл"},
      {"help ignores it",
       {"--config", "missing.ini", "--help"},
       CfgLayout::Folder,
       Kind::Help,
       "",
       ""},
      {"version ignores it",
       {"--version", "--config", ""},
       CfgLayout::Folder,
       Kind::Version,
       "",
       ""},
      {"the joystick list ignores it",
       {"--list-joysticks", "--config", "missing.ini"},
       CfgLayout::System,
       Kind::Run,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args{QStringLiteral("kalorix")};
    for (const char* a : c.args) args << QString::fromUtf8(a);
    const CommandLineOutcome out = parseCommandLine(args, c.layout);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.options.config.string(), c.config);
    EXPECT_EQ(out.message.toStdString(), c.message);
    if (c.kind == Kind::Error) {
      EXPECT_EQ(out.exitStatus(), 2);
      // The usage's style: the message, then the usage.
      EXPECT_TRUE(out.text.startsWith(QString::fromStdString(c.message + "\nUsage: ")))
          << out.text.toStdString();
    }
  }
}

// --mqtt and --mqtt-config, the file named relative to the working folder.
TEST_F(ConfigOption, MqttBrokerAndItsSettingsFile) {
  std::ofstream("mqtt.conf") << "user=lab\npassword=secret\nprefix=lab/kalorix\n";
  chmod("mqtt.conf", 0600);
  std::ofstream("open.conf") << "user=lab\npassword=secret\n";
  chmod("open.conf", 0644);
  const struct {
    const char* name;
    std::vector<const char*> args;
    const char* host;     // the broker of a run; nullptr: none
    const char* prefix;   // the topics' prefix of a run
    std::string refusal;  // the first line of an error
  } cases[] = {
      {"none", {}, nullptr, "kalorix", ""},
      {"a broker", {"--mqtt", "mqtt://broker.lab"}, "broker.lab", "kalorix", ""},
      {"with its settings",
       {"--mqtt=mqtts://broker.lab:8884", "--mqtt-config", "mqtt.conf", "--metrics", "9101"},
       "broker.lab",
       "lab/kalorix",
       ""},
      {"a bad URL",
       {"--mqtt", "broker.lab"},
       nullptr,
       "",
       "Неправильный адрес для --mqtt: broker.lab (нужен mqtt://узел[:порт] или "
       "mqtts://узел[:порт])"},
      {"an empty URL", {"--mqtt", ""}, nullptr, "", "Неправильный адрес для --mqtt:  (нужен"},
      {"settings without a broker",
       {"--mqtt-config", "mqtt.conf"},
       nullptr,
       "",
       "--mqtt-config задан без --mqtt"},
      {"settings missing",
       {"--mqtt", "mqtt://b", "--mqtt-config", "none.conf"},
       nullptr,
       "",
       "Не удаётся открыть файл настроек MQTT " + dir + "/none.conf: No such file or directory"},
      {"settings named empty",
       {"--mqtt", "mqtt://b", "--mqtt-config="},
       nullptr,
       "",
       "Пустое имя файла после --mqtt-config"},
      {"a password others may read",
       {"--mqtt", "mqtt://b", "--mqtt-config", "open.conf"},
       nullptr,
       "",
       "Файл настроек MQTT " + dir + "/open.conf хранит пароль"},
      {"the joystick list ignores them", {"--list-joysticks", "--mqtt", "x"}, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args{QStringLiteral("kalorix")};
    for (const char* a : c.args) args << QString::fromUtf8(a);
    const CommandLineOutcome out = parseCommandLine(args);
    if (!c.refusal.empty()) {
      EXPECT_EQ(out.kind, Kind::Error);
      EXPECT_EQ(out.exitStatus(), 2);
      EXPECT_TRUE(out.text.startsWith(QString::fromStdString(c.refusal))) << out.text.toStdString();
      EXPECT_TRUE(out.text.contains(QStringLiteral("--mqtt-config <файл>")));
      continue;
    }
    ASSERT_EQ(out.kind, Kind::Run) << out.text.toStdString();
    EXPECT_EQ(out.options.mqtt.has_value(), c.host != nullptr);
    if (c.host) {
      EXPECT_EQ(out.options.mqtt->host, c.host);
      EXPECT_EQ(out.options.mqttConfig.prefix, c.prefix);
    }
  }
  // Nothing of the password in what is printed.
  const CommandLineOutcome open = parseCommandLine(
      {QStringLiteral("kalorix"), QStringLiteral("--mqtt"), QStringLiteral("mqtt://b"),
       QStringLiteral("--mqtt-config"), QStringLiteral("open.conf")});
  EXPECT_FALSE(open.text.contains(QStringLiteral("secret")));
}

TEST(CommandLine, HelpSaysWhereCfgIniIsInEachLayout) {
  const QStringList args{QStringLiteral("kalorix"), QStringLiteral("--help")};
  const QString folder = parseCommandLine(args, CfgLayout::Folder).text.simplified();
  const QString system = parseCommandLine(args, CfgLayout::System).text.simplified();
  EXPECT_TRUE(folder.contains(QStringLiteral("--config <файл>")));
  EXPECT_TRUE(folder.contains(QStringLiteral("Без него: cfg.ini в папке программы.")))
      << folder.toStdString();
  for (const char* said :
       {"Без него: cfg.ini в папке программы, если он там есть, иначе "
        "$XDG_CONFIG_HOME/kalorix/cfg.ini (без XDG_CONFIG_HOME: ~/.config/kalorix/cfg.ini)",
        "копией $XDG_CONFIG_DIRS/kalorix/cfg.ini (обычно /etc/xdg/kalorix/cfg.ini) или "
        "/usr/share/kalorix/cfg.ini."})
    EXPECT_TRUE(system.contains(QString::fromUtf8(said))) << said << "\n" << system.toStdString();
}

}  // namespace

TEST(CommandLine, WebConfigOnlyWithMetricsAndRefusedWithItsFault) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto file = [&](const char* name, const char* text) {
    std::ofstream(dir.filePath(QString::fromUtf8(name)).toStdString()) << text;
    return dir.filePath(QString::fromUtf8(name));
  };
  const QString good =
      file("good.yml", "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  const QString bad = file("bad.yml", "basic_auth_users:\n  alice: secret\n");
  const QString noCert =
      file("nocert.yml", "tls_server_config:\n  cert_file: gone.crt\n  key_file: gone.key\n");
  const struct {
    const char* name;
    QStringList args;
    Kind kind;
    const char* says;  // in the message for standard error and the dialog
  } cases[] = {
      {"good file",
       {QStringLiteral("--metrics"), QStringLiteral("9101"), QStringLiteral("--web-config"), good},
       Kind::Run,
       ""},
      {"without --metrics",
       {QStringLiteral("--web-config"), good},
       Kind::Error,
       "только вместе с --metrics"},
      {"a password in clear",
       {QStringLiteral("--metrics"), QStringLiteral("9101"), QStringLiteral("--web-config"), bad},
       Kind::Error,
       "пароль пользователя «alice»"},
      {"a certificate missing",
       {QStringLiteral("--metrics"), QStringLiteral("9101"), QStringLiteral("--web-config"),
        noCert},
       Kind::Error,
       "gone.crt"},
      {"the file missing",
       {QStringLiteral("--metrics"), QStringLiteral("9101"), QStringLiteral("--web-config"),
        dir.filePath(QStringLiteral("none.yml"))},
       Kind::Error,
       "none.yml"},
  };
  for (const auto& c : cases) {
    const CommandLineOutcome out =
        parseCommandLine(QStringList{QStringLiteral("kalorix")} + c.args);
    EXPECT_EQ(out.kind, c.kind) << c.name << ": " << out.text.toStdString();
    EXPECT_TRUE(out.text.contains(QString::fromUtf8(c.says)))
        << c.name << ": " << out.text.toStdString();
    if (c.kind == Kind::Run) {
      EXPECT_TRUE(out.options.webAccess) << c.name;
      EXPECT_EQ(out.options.webConfig, good.toStdString());
    } else {
      EXPECT_EQ(out.exitStatus(), 2) << c.name;
    }
  }
  EXPECT_FALSE(parseCommandLine(
                   {QStringLiteral("kalorix"), QStringLiteral("--metrics"), QStringLiteral("9101")})
                   .options.webAccess);
}
