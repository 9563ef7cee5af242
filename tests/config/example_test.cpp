// The example calibration that the run command and the install put beside the program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/cfgfile.h"
#include "config/cfgsave.h"
#include "config/sensorssection.h"
#include "fakes/recording_host.h"
#include "measurement/conversion.h"
#include "measurement/settings.h"

namespace {

CfgRecord readExample(char separator) {
  Tcfg = CfgRecord{};
  RecordingHost host;
  cfgread(std::filesystem::path(KALORIX_SOURCE_DIR) / "examples" / "cfg.ini", host, separator);
  EXPECT_EQ(host.messages, "");
  return Tcfg;
}

TEST(ExampleCfg, ReadsAlikeUnderBothDecimalSeparators) {
  const CfgRecord comma = readExample(',');
  const CfgRecord point = readExample('.');
  // Every field, bit for bit.
  EXPECT_EQ(std::memcmp(&comma.ax, &point.ax, sizeof(double)), 0);
  EXPECT_EQ(comma.ax, point.ax);
  EXPECT_EQ(comma.ay, point.ay);
  EXPECT_EQ(comma.az, point.az);
  const double* const c[] = {&comma.bx,  &comma.cx,  &comma.dx,  &comma.by,  &comma.cy,
                             &comma.dy,  &comma.bz,  &comma.cz,  &comma.dz,  &comma.xw1,
                             &comma.xw2, &comma.yw1, &comma.yw2, &comma.zw1, &comma.zw2};
  const double* const p[] = {&point.bx,  &point.cx,  &point.dx,  &point.by,  &point.cy,
                             &point.dy,  &point.bz,  &point.cz,  &point.dz,  &point.xw1,
                             &point.xw2, &point.yw1, &point.yw2, &point.zw1, &point.zw2};
  for (size_t i = 0; i < std::size(c); ++i) EXPECT_EQ(*c[i], *p[i]) << i;
  EXPECT_EQ(comma.name_x, point.name_x);

  // The calibration is the one the file describes: the whole axis onto 0..100 degrees, not the
  // default 1 that an unreadable fraction would give.
  for (const CfgRecord& r : {comma, point}) {
    EXPECT_EQ(r.x_fun, 1);
    EXPECT_EQ(r.ax, 100.0 / 65535.0);
    double t = -1;
    ASSERT_TRUE(convertChannel(r.x_fun, r.ax, r.bx, r.cx, r.dx, 32768, t));
    EXPECT_NEAR(t, 50.0, 0.01);
    ASSERT_TRUE(convertChannel(r.z_fun, r.az, r.bz, r.cz, r.dz, 65535, t));
    EXPECT_NEAR(t, 100.0, 1e-9);
  }
}

TEST(ExampleCfg, WatchesTheThreeChannelsSensors) {
  std::string text;
  ASSERT_TRUE(readAll(std::filesystem::path(KALORIX_SOURCE_DIR) / "examples" / "cfg.ini", text));
  std::vector<std::string> said;
  const SensorSettings s = readSensorsSection(text, &said);
  EXPECT_TRUE(said.empty()) << said.front();
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(s.watched(c)) << c;
  // The section as an Apply of the window writes it: nothing to change on the first one.
  std::string applied = text;
  writeSensorsSection(applied, s);
  EXPECT_EQ(applied, text);
}

}  // namespace
