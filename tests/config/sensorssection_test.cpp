/*
 * Checks reading and writing of the [sensors] section of the settings text, working on strings
 * alone. Settings are written into an ini text, read back and compared field by field, or the
 * resulting text is compared byte for byte. Bad input goes through a table that pairs the lines
 * with the one message expected. The decimal separator comes from the process-wide locale, which
 * the round trip test switches between writing and reading.
 */
#include "config/sensorssection.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "row_name.h"

namespace {

// Comparing the bits is stricter than ==, which takes 0.0 and -0.0 for equal.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Values picked to strain the round trip: -0.1 and 1.0 / 3 have no exact binary form and come back
// unchanged only if enough digits are written, 1e22 is very large, and limits are absent on either
// side. Alarms 1 and 3 keep their defaults.
SensorSettings sample() {
  SensorSettings s;
  s.present = true;
  s.channel[0] = {true, 20000, 41000, -0.1, 1.0 / 3, 2.5, false};
  s.channel[1] = {false, 0, 65535, std::nullopt, 1e22, 0, true};
  s.channel[2] = {true, 1, 65534, -273.15, std::nullopt, 1e6, true};
  s.faultDelay = 0.25;
  s.normDelay = 0;
  s.faultAlarm = false;
  s.alarm[0] = {2.5, 0.3, true};
  s.alarm[2] = {0, 1.0 / 3, false};
  s.alarm[4] = {0.1, 0, true};
  return s;
}

void expectSame(const SensorSettings& a, const SensorSettings& b) {
  EXPECT_EQ(a.present, b.present);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const ChannelWatch &x = a.channel[c], &y = b.channel[c];
    EXPECT_EQ(x.watch, y.watch);
    EXPECT_EQ(x.rawMin, y.rawMin);
    EXPECT_EQ(x.rawMax, y.rawMax);
    // Stops before an empty optional is dereferenced. ASSERT leaves just this helper; the calling
    // test goes on, already marked as failed.
    ASSERT_EQ(x.tMin.has_value(), y.tMin.has_value());
    if (x.tMin) {
      EXPECT_EQ(bits(*x.tMin), bits(*y.tMin));
    }
    ASSERT_EQ(x.tMax.has_value(), y.tMax.has_value());
    if (x.tMax) {
      EXPECT_EQ(bits(*x.tMax), bits(*y.tMax));
    }
    EXPECT_EQ(bits(x.stuckSeconds), bits(y.stuckSeconds));
    EXPECT_EQ(x.rescale, y.rescale);
  }
  EXPECT_EQ(bits(a.faultDelay), bits(b.faultDelay));
  EXPECT_EQ(bits(a.normDelay), bits(b.normDelay));
  EXPECT_EQ(a.faultAlarm, b.faultAlarm);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits(a.alarm[i].delay), bits(b.alarm[i].delay));
    EXPECT_EQ(bits(a.alarm[i].deadband), bits(b.alarm[i].deadband));
    EXPECT_EQ(a.alarm[i].latch, b.alarm[i].latch);
  }
}

TEST(SensorsSection, WithoutTheSectionNothingIsWatched) {
  // The key has a valid name but stands in another section, so it must not count.
  const SensorSettings s = readSensorsSection("[SOME]\nwatch_x=1\n");
  EXPECT_FALSE(s.present);
  for (int c = 0; c < 3; ++c) EXPECT_FALSE(s.watched(c));
  // An empty section is there: every key its default.
  std::vector<std::string> said;
  // "[Sensors]" with a capital must be recognised as the section, since present is expected to be
  // true.
  const SensorSettings empty = readSensorsSection("[SOME]\n[Sensors]\n", &said);
  SensorSettings defaults;
  defaults.present = true;
  expectSame(empty, defaults);
  EXPECT_TRUE(said.empty());
}

// Written under one locale and read under the other, every bit comes back.
TEST(SensorsSection, RoundTripsUnderEitherDecimalSeparator) {
  ::setenv("LOCPATH", KALORIX_TEST_LOCALES, 1);
  // The first locale writes, the second reads. ru_RU has a decimal comma, so 0.25 would come out
  // as "0,25" if the writer followed the locale, and "0.25" would be cut short if the reader did.
  const char* locales[][2] = {{"ru_RU.UTF-8", "C.UTF-8"}, {"C.UTF-8", "ru_RU.UTF-8"}};
  for (const auto& pair : locales) {
    SCOPED_TRACE(pair[0]);
    ASSERT_NE(std::setlocale(LC_ALL, pair[0]), nullptr);
    std::string ini = "[SOME]\nax=1\n";
    writeSensorsSection(ini, sample());
    EXPECT_EQ(ini.find(','), std::string::npos) << ini;
    ASSERT_NE(std::setlocale(LC_ALL, pair[1]), nullptr);
    std::vector<std::string> said;
    expectSame(readSensorsSection(ini, &said), sample());
    EXPECT_TRUE(said.empty()) << said.front();
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

TEST(SensorsSection, ANewSectionHasEveryKeyInOrderAtTheEnd) {
  // The text has CRLF line ends and no end on its last line. The writer must close that line first
  // and use CRLF throughout the new section.
  std::string ini = "[SOME]\r\nax=1";
  SensorSettings s;
  s.present = true;
  s.channel[1].watch = true;
  s.channel[1].tMax = 95.5;
  writeSensorsSection(ini, s);
  // An empty t_min or t_max stands for a limit that is not set. Apart from watch_y and t_max_y the
  // values are the defaults, and no alarm key appears.
  EXPECT_EQ(ini,
            "[SOME]\r\nax=1\r\n[sensors]\r\n"
            "watch_x=0\r\nraw_min_x=1\r\nraw_max_x=65534\r\nt_min_x=\r\nt_max_x=\r\nstuck_x=0\r\n"
            "rescale_x=1\r\n"
            "watch_y=1\r\nraw_min_y=1\r\nraw_max_y=65534\r\nt_min_y=\r\nt_max_y=95.5\r\n"
            "stuck_y=0\r\nrescale_y=1\r\n"
            "watch_z=0\r\nraw_min_z=1\r\nraw_max_z=65534\r\nt_min_z=\r\nt_max_z=\r\nstuck_z=0\r\n"
            "rescale_z=1\r\n"
            "fault_delay=4\r\nnorm_delay=10\r\nfault_alarm=1\r\n");
}

// Alarms never set leave no key behind; one set is appended, and stays when set back to 0.
TEST(SensorsSection, AlarmKeysAreWrittenOnceSet) {
  SensorSettings s;
  s.present = true;
  std::string plain = "[sensors]\n";
  writeSensorsSection(plain, s);
  EXPECT_EQ(plain.find("alarm_delay"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("deadband"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("latch"), std::string::npos) << plain;
  s.alarm[1].delay = 5;
  s.alarm[3].latch = true;
  std::string ini = plain;
  writeSensorsSection(ini, s);
  // The earlier text stays as it was and just the two changed fields are appended, not the other
  // keys of those alarms.
  EXPECT_EQ(ini, plain + "alarm_delay_y=5\nlatch_s1=1\n");
  s.alarm[1].delay = 0;
  writeSensorsSection(ini, s);
  // The key is in the text by now, so it is updated in place. Leaving it out because 0 is the
  // default would let the old 5 be read back.
  EXPECT_EQ(ini, plain + "alarm_delay_y=0\nlatch_s1=1\n");
  EXPECT_EQ(readSensorsSection(ini).alarm[1].delay, 0);
  EXPECT_TRUE(readSensorsSection(ini).alarm[3].latch);
}

TEST(SensorsSection, AnExistingSectionKeepsEveryOtherByte) {
  const std::string before = "[SOME]\nax=0,5\n";
  const std::string after = "[calibration_x]\nkind=1\n";
  std::string ini = before + "[sensors]\n; the oven's probe\nwatch_x = 0\nmine=7\n" + after;
  SensorSettings s;
  s.present = true;
  s.channel[0].watch = true;
  writeSensorsSection(ini, s);
  EXPECT_EQ(ini.substr(0, before.size()), before);
  EXPECT_EQ(ini.substr(ini.size() - after.size()), after);
  // In "watch_x = 0" the part up to the equals sign stays and what follows is replaced, giving
  // "watch_x =1". The comment and the unknown key keep their places, and missing keys go after
  // them, still ahead of the next section.
  EXPECT_NE(ini.find("; the oven's probe\nwatch_x =1\nmine=7\nraw_min_x=1\n"), std::string::npos)
      << ini;
  EXPECT_EQ(readSensorsSection(ini).channel[0].watch, true);
}

struct BadCase {
  const char* name;
  const char* lines;
  const char* said;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in place of the
// raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// A single bad value falls back to its own default. A pair in the wrong order resets both ends:
// 40000 and 30000 are each valid, but together they become 1 and 65534. The limits lie just past
// accepted values: sample() uses 65535 as a reading, 65536 is refused.
const BadCase kBad[] = {
    {"switch not 0 or 1", "watch_x=yes", "[sensors] watch_x=yes: неверное значение, взято 0"},
    {"reading beyond the scale", "raw_max_y=65536",
     "[sensors] raw_max_y=65536: неверное значение, взято 65534"},
    {"reading not whole", "raw_min_z=1.5", "[sensors] raw_min_z=1.5: неверное значение, взято 1"},
    {"decimal comma", "t_min_x=12,5", "[sensors] t_min_x=12,5: неверное значение, не проверяется"},
    {"negative delay", "fault_delay=-1", "[sensors] fault_delay=-1: неверное значение, взято 4"},
    {"delay beyond eleven days", "norm_delay=1e7",
     "[sensors] norm_delay=1e7: неверное значение, взято 10"},
    {"infinite stuck time", "stuck_y=inf", "[sensors] stuck_y=inf: неверное значение, взято 0"},
    {"negative alarm delay", "alarm_delay_s1=-2",
     "[sensors] alarm_delay_s1=-2: неверное значение, взято 0"},
    {"negative deadband", "deadband_z=-0.5",
     "[sensors] deadband_z=-0.5: неверное значение, взято 0"},
    {"latch not 0 or 1", "latch_y=2", "[sensors] latch_y=2: неверное значение, взято 0"},
    {"readings the wrong way round", "raw_min_x=40000\nraw_max_x=30000",
     "[sensors] raw_min_x больше raw_max_x: взяты 1 и 65534"},
    {"temperatures the wrong way round", "t_min_z=50\nt_max_z=20",
     "[sensors] t_min_z больше t_max_z: температура не проверяется"},
};

class BadValues : public testing::TestWithParam<BadCase> {};

TEST_P(BadValues, AreSaidOnceAndTakeTheirDefault) {
  const BadCase& c = GetParam();
  std::vector<std::string> said;
  // The valid watch_y=1 ahead of the bad lines shows that an error does not discard the rest of
  // the section.
  const SensorSettings s =
      readSensorsSection(std::string("[sensors]\nwatch_y=1\n") + c.lines + "\n", &said);
  // Two crossed lines must also give a single message. ASSERT protects the access to said[0]
  // below.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], c.said);
  SensorSettings expected;
  expected.present = true;
  expected.channel[1].watch = true;
  expectSame(s, expected);
}

INSTANTIATE_TEST_SUITE_P(SensorsSection, BadValues, testing::ValuesIn(kBad), ByRowName());

}  // namespace
