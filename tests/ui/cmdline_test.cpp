#include "ui/cmdline.h"

#include <gtest/gtest.h>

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
      {{"--version"}, Kind::Version, "", false, "1.0"},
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
    if (c.kind == Kind::Error) EXPECT_TRUE(out.text.contains(QStringLiteral("--help"))) << shown;
  }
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

}  // namespace
