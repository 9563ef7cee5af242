#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/windowset.h"
#include "fakes/fake_joystick.h"
#include "fakes/recording_sounds.h"
#include "measurement/settings.h"
#include "platform/separator.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/message.h"
#include "ui/support/ktimer.h"
#include "ui/windows/about.h"
#include "ui/windows/chartwindow.h"
#include "ui/windows/joystickerror.h"
#include "ui/windows/mainwindow.h"
#include "ui/windows/settingswindow.h"

// The windows of the set under test, once start() has made it.
inline Ttgp* tgp = nullptr;
inline Tustan* ustan = nullptr;
inline Tgraf* graf = nullptr;
inline Tdrjoy* drjoy = nullptr;
inline Tabaut* abaut = nullptr;

// The program's six windows over a cfg.ini in a folder of the test's own, the fake joystick and
// the recording sounds. Messages and error reports are captured instead of shown (a test may set
// onMessage / onError to act while "the box is up", e.g. spin the event loop). Everything is
// destroyed after the test and the globals are reset before it.
class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    cfg = std::filesystem::path(m_dir.path().toStdString()) / "cfg.ini";
    Tcfg = CfgRecord{};
    tx = ty = tz = 0;
    forgetRepeatedErrors();
    setDecimalSeparator('.');
    setMessageHandler([this](const QString& text) {
      messages.push_back(text);
      if (onMessage) onMessage(text);
    });
    setErrorReportHandler([this](const QString& text) {
      errors.push_back(text);
      if (onError) onError(text);
    });
  }

  void TearDown() override {
    stop();
    setMessageHandler({});
    setErrorReportHandler({});
    forgetRepeatedErrors();
    setDecimalSeparator('.');
  }

  // Writes cfg.ini with exactly these bytes; without a call there is no cfg.ini.
  void writeCfg(std::string_view content) {
    std::ofstream out(cfg, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // The bytes of cfg.ini now.
  std::string readCfg() const {
    std::ifstream in(cfg, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Creates the window set as the program does at start (all hidden), its alarms sounding
  // through `alarmSounds` (the recording sounds unless given).
  void start() { start(sounds); }
  void start(AlarmSounds& alarmSounds) {
    set = std::make_unique<WindowSet>(joystick, alarmSounds, cfg);
    set->makeOthers();
    const Windows& w = set->windows();
    tgp = w.main;
    ustan = w.settings;
    graf = w.chart;
    drjoy = w.joyError;
    abaut = w.about;
  }
  // Destroys the window set, as the program does at exit.
  void stop() {
    set.reset();
    tgp = nullptr;
    ustan = nullptr;
    graf = nullptr;
    drjoy = nullptr;
    abaut = nullptr;
  }
  // Lets Ttgp.Timer1 fire `n` times through its real connection (guard and repeat rule
  // included), each followed by what it posted to the event loop (an error report).
  void pollTicks(int n = 1) {
    for (int i = 0; i < n; ++i) {
      emit tgp->Timer1->timeout();
      QCoreApplication::sendPostedEvents();
    }
  }
  // Lets Tgraf.Timer1 fire once through its real connection, and what it posted.
  void chartTick() {
    emit graf->Timer1->timeout();
    QCoreApplication::sendPostedEvents();
  }

  FakeJoystick joystick;
  RecordingSounds sounds;
  std::unique_ptr<WindowSet> set;
  std::filesystem::path cfg;
  std::vector<QString> messages;
  std::vector<QString> errors;
  std::function<void(const QString&)> onMessage;
  std::function<void(const QString&)> onError;

 private:
  QTemporaryDir m_dir;
};

// An example cfg.ini with every key; tests change single lines with replaceKey.
inline constexpr std::string_view kFullCfg =
    "[SOME]\n"
    "zader=250\nzader_fx=500\n"
    "x_fun=1\ny_fun=1\nz_fun=1\n"
    "ax=0.5\nay=1\naz=2\n"
    "cx=0\ncy=0\ncz=0\n"
    "bx=0\nby=-10\nbz=5\n"
    "dx=0\ndy=0\ndz=0\n"
    "xw=1\nyw=0\nzw=1\n"
    "xw1=10\nxw2=30\n"
    "yw1=0\nyw2=100\n"
    "zw1=-60\nzw2=200\n"
    "xgr=1\nygr=0\nzgr=1\n"
    "name_x=печь\nname_y=вода\nname_z=<b>x</b>\n"
    "name_s1=дверь\nname_s2=окно\n";

// `text` with the value of `key` (a whole "key=" line) replaced by `value`.
inline std::string replaceKey(std::string_view text, std::string_view key, std::string_view value) {
  std::string out(text);
  const std::string needle = "\n" + std::string(key) + "=";
  const size_t at = out.find(needle);
  if (at == std::string::npos) return out;
  const size_t from = at + needle.size();
  const size_t to = out.find('\n', from);
  out.replace(from, to - from, value);
  return out;
}
