#include "app/windowidentity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include "app/startup.h"

namespace {

// What a dock groups the windows by, for the settings files a lab would name its instruments by.
TEST(WindowIdentity, ClassAndDesktopEntryFromTheInstrumentsName) {
  const struct {
    const char* config;
    const char* windowClass;
    const char* desktopFileName;
  } cases[] = {
      {"", "kalorix", "org.kalorix.Kalorix"},
      {"/lab/oven.ini", "kalorix-oven", "kalorix-oven"},
      {"/lab/oven/cfg.ini", "kalorix-oven", "kalorix-oven"},
      {"/lab/Oven 2.ini", "kalorix-oven-2", "kalorix-oven-2"},
      // Runs of other characters are one hyphen, none at either end.
      {"/lab/--Oven..B_(c)--.ini", "kalorix-oven-b-c", "kalorix-oven-b-c"},
      {"/lab/Печь 2.ini", "kalorix-pech-2", "kalorix-pech-2"},
      {"/lab/Щёлочь и объём.ini", "kalorix-shcheloch-i-obieem", "kalorix-shcheloch-i-obieem"},
      {"/lab/ЮЖНАЯ ЦЕХ-Ы.ini", "kalorix-iuzhnaia-tsekh-y", "kalorix-iuzhnaia-tsekh-y"},
      // Other letters and digits by their code, a character beyond 16 bits whole.
      {"/lab/炉1.ini", "kalorix-u7089-1", "kalorix-u7089-1"},
      {"/lab/𝔸.ini", "kalorix-u1d538", "kalorix-u1d538"},
      // Nothing to tell it by: the program's own.
      {"/lab/!!!.ini", "kalorix", "org.kalorix.Kalorix"},
  };
  for (const auto& c : cases) {
    const WindowIdentity id = windowIdentity(QStringLiteral("kalorix"), c.config);
    EXPECT_EQ(id.windowClass.toStdString(), c.windowClass) << c.config;
    EXPECT_EQ(id.desktopFileName.toStdString(), c.desktopFileName) << c.config;
  }
}

// The start-up applies it: the application's name is the class Qt gives the windows, the
// environment names their instance, and every window carries the icon in the sizes set.
TEST(WindowIdentity, StartUpAppliesItAndAStartWithoutConfigKeepsTheProgramsOwn) {
  qunsetenv("RESOURCE_NAME");
  setUpApplication(QStringLiteral("Kalorix"), "/lab/oven.ini");
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("kalorix-oven"));
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("kalorix-oven"));
  EXPECT_EQ(qgetenv("RESOURCE_NAME"), QByteArray("kalorix-oven"));
  // The icon comes once the event loop runs.
  QTRY_VERIFY(!QGuiApplication::windowIcon().isNull());
  const QList<QSize> sizes = QGuiApplication::windowIcon().availableSizes();
  for (int s : {16, 32, 48, 64}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;

  qunsetenv("RESOURCE_NAME");
  setUpApplication(QStringLiteral("Kalorix"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Kalorix"));
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("org.kalorix.Kalorix"));
  EXPECT_FALSE(qEnvironmentVariableIsSet("RESOURCE_NAME"));
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

}  // namespace
