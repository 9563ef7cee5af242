#include "config/calibrationsection.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdlib>
#include <limits>

#include "config/profile.h"

namespace {

using namespace std::chrono;

StoredCalibration sample() {
  StoredCalibration s;
  s.kind = 0;
  s.points = {
      {0, 12000.25, 2.5, 5000, true},
      {0.1, 1.0 / 3, 1e-300, std::numeric_limits<uint64_t>::max(), false},
      {-0.0, 65535.123456789, 5e-324, 0, true, true},
      {99.97, 1e22, 0, 1, true},
  };
  s.coefficients = {-7.3273701623655465, 1546279.0993524698, 1, -0.0};
  s.time = isoTimeText(sys_days{2025y / 3 / 14} + 6h + 26min + 53s, hours{3});
  return s;
}

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

void expectSame(const StoredCalibration& a, const StoredCalibration& b) {
  EXPECT_EQ(a.kind, b.kind);
  ASSERT_EQ(a.points.size(), b.points.size());
  for (size_t i = 0; i < a.points.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits(a.points[i].reference), bits(b.points[i].reference));
    EXPECT_EQ(bits(a.points[i].reading), bits(b.points[i].reading));
    EXPECT_EQ(bits(a.points[i].sd), bits(b.points[i].sd));
    EXPECT_EQ(a.points[i].samples, b.points[i].samples);
    EXPECT_EQ(a.points[i].used, b.points[i].used);
    EXPECT_EQ(a.points[i].drifting, b.points[i].drifting);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits(a.coefficients[i]), bits(b.coefficients[i]));
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.scale, b.scale);
}

// Written under one locale and read under the other, every bit comes back.
TEST(CalibrationSection, RoundTripsUnderEitherDecimalSeparator) {
  ::setenv("LOCPATH", KALORIX_TEST_LOCALES, 1);
  const char* locales[][2] = {{"ru_RU.UTF-8", "C.UTF-8"}, {"C.UTF-8", "ru_RU.UTF-8"}};
  for (const auto& pair : locales) {
    SCOPED_TRACE(pair[0]);
    ASSERT_NE(std::setlocale(LC_ALL, pair[0]), nullptr);
    std::string ini = "[SOME]\nax=1\n";
    writeCalibrationSection(ini, 1, sample());
    EXPECT_EQ(ini.find(','), std::string::npos) << ini;
    ASSERT_NE(std::setlocale(LC_ALL, pair[1]), nullptr);
    const auto back = readCalibrationSection(ini, 1);
    ASSERT_TRUE(back.has_value()) << ini;
    expectSame(*back, sample());
    EXPECT_EQ(readCalibrationSection(ini, 0), std::nullopt);  // another channel's
  }
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(sample().time, "2025-03-14T09:26:53+03:00");
}

TEST(CalibrationSection, LeavesEveryOtherByteOfTheFile) {
  const std::string some = "\xEF\xBB\xBF[SOME]\r\nax=0,5\r\nname_x=t1\r\n";
  const std::string other = "[other]\r\n; a comment\r\nk=v";
  std::string ini = some + "[Calibration_Y]\r\nkind=2\r\n; old\r\nstale=1\r\n" + other;
  StoredCalibration s = sample();
  writeCalibrationSection(ini, 1, s);
  // The old section replaced whole, in its place and with the file's own line break.
  ASSERT_EQ(ini.substr(0, some.size()), some);
  ASSERT_EQ(ini.substr(ini.size() - other.size()), other);
  const std::string section = ini.substr(some.size(), ini.size() - some.size() - other.size());
  EXPECT_EQ(section.find("[calibration_y]\r\nkind=0\r\npoints=4\r\nreference1=0\r\n"), 0u);
  EXPECT_EQ(section.find("stale"), std::string::npos);
  EXPECT_EQ(section.find('\n', section.find("time=")) + 1, section.size());

  // Fewer points leave none of the old ones behind.
  s.points.resize(1);
  writeCalibrationSection(ini, 1, s);
  EXPECT_EQ(ini.find("reference2"), std::string::npos);
  EXPECT_EQ(readCalibrationSection(ini, 1)->points.size(), 1u);

  // Apply's writes into [SOME] leave the section as it is.
  const size_t at = ini.find("[calibration_y]");
  const std::string before = ini.substr(at);
  profileWrite(ini, "SOME", "ax", "2");
  profileWrite(ini, "SOME", "xgr", "1");
  EXPECT_EQ(ini.substr(ini.find("[calibration_y]")), before);

  // A file without the section gets it at its end, after a line break of its own kind.
  std::string plain = "[SOME]\rzader=100";
  writeCalibrationSection(plain, 2, s);
  EXPECT_EQ(plain.find("[SOME]\rzader=100\r[calibration_z]\rkind=0\r"), 0u);
  EXPECT_TRUE(readCalibrationSection(plain, 2).has_value());
}

TEST(CalibrationSection, MissingOrGarbledReadsAsNone) {
  std::string good;
  writeCalibrationSection(good, 0, sample());
  ASSERT_TRUE(readCalibrationSection(good, 0).has_value());
  auto with = [&](const std::string& line, const std::string& replacement) {
    std::string text = good;
    const size_t at = text.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    return text.replace(at, line.size(), replacement);
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no file", ""},
      {"no such section", "[SOME]\nkind=1\n"},
      {"a formula that is none", with("kind=0", "kind=3")},
      {"point count not a number", with("points=4", "points=four")},
      {"negative point count", with("points=4", "points=-1")},
      {"more points than keys", with("points=4", "points=5")},
      {"a decimal comma", with("reading1=12000.25", "reading1=12000,25")},
      {"trailing text", with("sd1=2.5", "sd1=2.5x")},
      {"a sign the writer never writes", with("reference4=99.97", "reference4=+99.97")},
      {"beyond the double range", with("a=-7.327370162365546", "a=-1e400")},
      {"a tick box neither 0 nor 1", with("used1=1", "used1=2")},
      {"a drift mark neither 0 nor 1", with("drift3=1", "drift3=2")},
      {"samples below zero", with("samples1=5000", "samples1=-5000")},
      {"a coefficient missing", with("d=-0", "")},
      {"no time", with("time=2025-03-14T09:26:53+03:00", "")},
      {"a time without its offset", with("time=2025-03-14T09:26:53+03:00", "time=2025-03-14")},
  };
  for (const auto& c : cases) EXPECT_EQ(readCalibrationSection(c.text, 0), std::nullopt) << c.name;
}

// The drift mark is written only for a point that drifted, so a section of steady points keeps
// its old bytes, and one written before the mark existed reads as steady.
TEST(CalibrationSection, DriftMarkOnlyWhereAPointDrifted) {
  StoredCalibration s = sample();
  std::string marked;
  writeCalibrationSection(marked, 0, s);
  EXPECT_NE(marked.find("\nused3=1\ndrift3=1\nreference4="), std::string::npos) << marked;
  EXPECT_EQ(marked.find("drift1"), std::string::npos) << marked;

  s.points[2].drifting = false;
  std::string steady;
  writeCalibrationSection(steady, 0, s);
  EXPECT_EQ(steady.find("drift"), std::string::npos) << steady;

  const std::string old =
      "[calibration_x]\nkind=1\npoints=2\nreference1=0\nreading1=1000\nsd1=0.5\nsamples1=5000\n"
      "used1=1\nreference2=100\nreading2=5000\nsd2=0.5\nsamples2=5000\nused2=0\na=0.025\n"
      "b=-25\nc=0\nd=0\ntime=2025-03-14T09:26:53+03:00\n";
  const auto back = readCalibrationSection(old, 0);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->points.size(), 2u);
  EXPECT_FALSE(back->points[0].drifting);
  EXPECT_FALSE(back->points[1].drifting);
  EXPECT_FALSE(back->points[1].used);
}

// The axis's scale follows the time, only where it is known: a section without it keeps its
// bytes, and reads back without one.
TEST(CalibrationSection, TheScaleThePointsWereTakenOn) {
  StoredCalibration s = sample();
  std::string plain;
  writeCalibrationSection(plain, 0, s);
  EXPECT_EQ(plain.find("scale"), std::string::npos);
  EXPECT_EQ(readCalibrationSection(plain, 0)->scale, std::nullopt);
  const struct {
    AxisScale scale;
    const char* line;
  } cases[] = {{{AxisScale::Source::Node, 0, 1023}, "scale=0..1023"},
               {{AxisScale::Source::Node, -32768, 32767}, "scale=-32768..32767"},
               {{AxisScale::Source::Sdl}, "scale=sdl"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    s.scale = c.scale;
    std::string ini;
    writeCalibrationSection(ini, 0, s);
    EXPECT_EQ(ini, plain + c.line + "\n");
    const auto back = readCalibrationSection(ini, 0);
    ASSERT_TRUE(back.has_value());
    expectSame(*back, s);
  }
  for (const char* garbled : {"scale=1023..0", "scale=0..", "scale=SDL", "scale=0-1023"})
    EXPECT_EQ(readCalibrationSection(plain + garbled + "\n", 0), std::nullopt) << garbled;
}

TEST(CalibrationSection, SettingsDifferFromTheStoredCoefficients) {
  StoredCalibration stored;
  stored.kind = 2;
  stored.coefficients = {-4.3436748733037666, 63879086.019175382, -17147.106440936792, 1};
  const auto settings = stored.coefficients;
  auto edited = [&](int i, double v) {
    auto s = settings;
    s[i] = v;
    return s;
  };
  EXPECT_FALSE(settingsDifferFromStored(2, settings, stored));
  EXPECT_TRUE(settingsDifferFromStored(1, settings, stored));          // another formula
  EXPECT_TRUE(settingsDifferFromStored(2, edited(1, 6.4e7), stored));  // b typed over
  EXPECT_TRUE(settingsDifferFromStored(2, edited(2, -17147.1064409369), stored));
  // What the entries' 15 digits cannot tell apart is the same.
  EXPECT_FALSE(settingsDifferFromStored(2, edited(2, -17147.10644093681), stored));
  EXPECT_FALSE(settingsDifferFromStored(2, edited(3, 0), stored));  // d, which kind 2 ignores
  stored.kind = 0;
  EXPECT_TRUE(settingsDifferFromStored(0, edited(3, 0), stored));
  stored.kind = 1;
  EXPECT_FALSE(settingsDifferFromStored(1, edited(2, 5), stored));
  EXPECT_STREQ(kSettingsDifferText,
               "Коэффициенты в настройках отличаются от рассчитанных по этим точкам (изменены "
               "вручную?)");
}

TEST(CalibrationSection, TimeWithItsOffset) {
  EXPECT_EQ(isoTimeText(sys_days{2024y / 1 / 1} + 2h, -(hours{5} + minutes{30})),
            "2023-12-31T20:30:00-05:30");
  EXPECT_EQ(isoTimeText(sys_days{2024y / 2 / 29} + 23h + 59min + 59s, seconds{0}),
            "2024-02-29T23:59:59+00:00");
  EXPECT_EQ(calibrationSectionName(0), "calibration_x");
  EXPECT_EQ(calibrationSectionName(2), "calibration_z");
  EXPECT_EQ(calibrationSectionName(3), "");
}

}  // namespace
