#include "measurement/csvrows.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2026-12-22 06:15:03.250 UTC.
const system_clock::time_point kTime =
    system_clock::time_point{std::chrono::sys_days{std::chrono::year{2026} / 12 / 22}} +
    std::chrono::hours{6} + std::chrono::minutes{15} + std::chrono::seconds{3} + milliseconds{250};
// The same moment on the monotonic clock, which counts from the machine's start.
const std::chrono::steady_clock::time_point kSteady =
    std::chrono::steady_clock::time_point{} + std::chrono::hours{5} + milliseconds{250};

// Runs with TZ set to `zone`, restoring it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (m_old.empty())
      unsetenv("TZ");
    else
      setenv("TZ", m_old.c_str(), 1);
    tzset();
  }

 private:
  std::string m_old;
};

// One CSV line split into its fields as RFC 4180 reads them; the line end must be CRLF.
std::vector<std::string> fields(const std::string& line, char sep) {
  EXPECT_TRUE(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) << line;
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i + 2 < line.size() || (quoted && i < line.size()); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"' && out.back().empty()) {
      quoted = true;
    } else if (c == sep) {
      out.emplace_back();
    } else {
      EXPECT_NE(c, '"') << "a bare quote in " << line;
      EXPECT_TRUE(c != '\r' && c != '\n') << "a bare line break in " << line;
      out.back() += c;
    }
  }
  EXPECT_FALSE(quoted) << line;
  return out;
}

TickRecord completedTick() {
  TickRecord tick;
  tick.time = kTime;
  tick.steady = kSteady;
  tick.joy = {32768, 12000, 65535, 1};
  tick.t = {23.5, 0.1, -60};
  tick.alarm = {false, true, false, true, false};
  tick.completed = true;
  return tick;
}

TEST(RecordingRows, HeaderNamesEveryColumnAndQuotesNamesThatNeedIt) {
  const struct {
    char decimal;
    RecordingNames names;
    std::vector<std::string> channelCells, sensorCells;
    const char* raw;  // the bytes of the name cells of X, as written
  } cases[] = {
      {'.',
       {{"печь", "вода", "<b>x</b>"}, {"дверь", "окно"}},
       {"t_x печь", "t_y вода", "t_z <b>x</b>"},
       {"тревога дверь", "тревога окно"},
       "t_x печь,"},
      // The separator, a quote and a line break in a name: quoted, quotes doubled.
      {'.',
       {{"печь, верх", "вода \"A\"", "z\r\nz"}, {"a;b", ""}},
       {"t_x печь, верх", "t_y вода \"A\"", "t_z z\r\nz"},
       {"тревога a;b", "тревога датчик 2"},
       "\"t_x печь, верх\","},
      // Under ';' too: a comma, a semicolon or a tab is quoted whatever the separator, as a
      // spreadsheet may split at any of them.
      {',',
       {{"печь, верх", "", "a;b"}, {"", "окно\tдверь"}},
       {"t_x печь, верх", "t_y", "t_z a;b"},
       {"тревога датчик 1", "тревога окно\tдверь"},
       "\"t_x печь, верх\";"},
      // The sensors' captions as their buttons show them: a mnemonic's '&' is not shown, "&&"
      // shows one; a caption of only a mark shows nothing.
      {'.',
       {{"", "", ""}, {"ок&но", "R&&D"}},
       {"t_x", "t_y", "t_z"},
       {"тревога окно", "тревога R&D"},
       "t_x,"},
      {'.',
       {{"", "", ""}, {"&", "&&"}},
       {"t_x", "t_y", "t_z"},
       {"тревога датчик 1", "тревога &"},
       "t_x,"},
      {'.',
       {{"a\tb", "", ""}, {"", ""}},
       {"t_x a\tb", "t_y", "t_z"},
       {"тревога датчик 1", "тревога датчик 2"},
       "\"t_x a\tb\","},
  };
  for (const auto& c : cases) {
    RecordingRows rows(c.decimal, kSteady);
    EXPECT_EQ(rows.fieldSeparator(), c.decimal == ',' ? ';' : ',');
    std::string header;
    rows.appendHeader(c.names, header);
    EXPECT_NE(header.find(c.raw), std::string::npos) << header;
    const std::vector<std::string> cells = fields(header, rows.fieldSeparator());
    const std::vector<std::string> expected = {
        "время",           "секунды",     "код",         "wXpos",           "wYpos",
        "wZpos",           "кнопка 1",    "кнопка 2",    c.channelCells[0], c.channelCells[1],
        c.channelCells[2], "тревога t_x", "тревога t_y", "тревога t_z",     c.sensorCells[0],
        c.sensorCells[1],  "ошибка"};
    EXPECT_EQ(cells, expected) << header;
  }
}

TEST(RecordingRows, CompletedDriverErrorAndFaultedRowsUnderBothSeparators) {
  TimeZone zone("MSK-3");
  TickRecord failed;
  failed.time = kTime + milliseconds{1001};
  failed.steady = kSteady + milliseconds{1001};
  failed.code = JOYERR_UNPLUGGED;
  failed.joy = {1, 2, 3, 3};  // what a failing driver left: not written
  failed.t = {23.5, 0.1, -60};
  failed.alarm = {true, false, false, false, false};

  // Channel Y's conversion faulted: channel X was computed, Y and Z hold the previous tick's.
  TickRecord faulted = completedTick();
  faulted.time = kTime + milliseconds{2500};
  faulted.steady = kSteady + milliseconds{2500};
  faulted.joy = {0, 2, 70000, 2};
  faulted.t = {1e16, -0.0, 1.0 / 3};
  faulted.converted = {true, false, false};
  faulted.completed = false;
  faulted.fault = "Floating point division by zero";

  // A fault in the alarms, after every channel was computed.
  TickRecord lateFault = faulted;
  lateFault.t = {-0.0, 800000, 1.0 / 3};
  lateFault.converted = {true, true, true};

  TickRecord oddFault = faulted;
  oddFault.fault = "a \"b\", c; d";

  // Under ';' every decimal comma is quoted.
  const struct {
    char decimal;
    std::vector<std::string> lines;
  } cases[] = {
      {'.',
       {"2026-12-22T09:15:03.250+03:00,0.000,0,32768,12000,65535,1,0,23.5,0.1,-60,0,1,0,1,0,\r\n",
        "2026-12-22T09:15:04.251+03:00,1.001,167,,,,,,,,,1,0,0,0,0,\r\n",
        "2026-12-22T09:15:05.750+03:00,2.500,0,0,2,70000,0,1,1e+16,,,0,1,0,1,0,"
        "Floating point division by zero\r\n",
        "2026-12-22T09:15:05.750+03:00,2.500,0,0,2,70000,0,1,-0,800000,0.3333333333333333,0,1,0,1,"
        "0,Floating point division by zero\r\n",
        "2026-12-22T09:15:05.750+03:00,2.500,0,0,2,70000,0,1,1e+16,,,0,1,0,1,0,"
        "\"a \"\"b\"\", c; d\"\r\n"}},
      {',',
       {"2026-12-22T09:15:03.250+03:00;\"0,000\";0;32768;12000;65535;1;0;\"23,5\";\"0,1\";-60;0;1;"
        "0;"
        "1;0;\r\n",
        "2026-12-22T09:15:04.251+03:00;\"1,001\";167;;;;;;;;;1;0;0;0;0;\r\n",
        "2026-12-22T09:15:05.750+03:00;\"2,500\";0;0;2;70000;0;1;1e+16;;;0;1;0;1;0;"
        "Floating point division by zero\r\n",
        "2026-12-22T09:15:05.750+03:00;\"2,500\";0;0;2;70000;0;1;-0;800000;\"0,3333333333333333\";"
        "0;"
        "1;0;1;0;Floating point division by zero\r\n",
        "2026-12-22T09:15:05.750+03:00;\"2,500\";0;0;2;70000;0;1;1e+16;;;0;1;0;1;0;"
        "\"a \"\"b\"\", c; d\"\r\n"}},
  };
  for (const auto& c : cases) {
    RecordingRows rows(c.decimal, kSteady);
    std::string header;
    rows.appendHeader({}, header);
    const size_t columns = fields(header, rows.fieldSeparator()).size();
    const TickRecord completed = completedTick();
    const TickRecord* ticks[] = {&completed, &failed, &faulted, &lateFault, &oddFault};
    for (size_t i = 0; i < 5; ++i) {
      std::string line;
      rows.appendRow(*ticks[i], line);
      EXPECT_EQ(line, c.lines[i]);
      EXPECT_EQ(fields(line, rows.fieldSeparator()).size(), columns) << line;
    }
  }
}

// With [sensors], three columns just before "ошибка": the cause of each channel's sensor fault;
// a faulted channel's temperature is no reading and stays empty. A file whose own header lacks
// the columns gets rows without them, and one that has them keeps them.
TEST(RecordingRows, SensorFaultColumnsBeforeTheError) {
  TickRecord faulted = completedTick();
  faulted.sensorFault = {FaultCause::High, FaultCause::None, FaultCause::Intermittent};
  TickRecord failed;
  failed.time = kTime;
  failed.code = JOYERR_UNPLUGGED;
  const struct {
    const char* name;
    bool sensors;                     // cfg.ini has [sensors]
    std::optional<bool> fileColumns;  // the file's own header has them
    const char* headerEnd;
    const char* faultedEnd;
    const char* failedEnd;
  } cases[] = {
      {"a new file with sensors", true, std::nullopt,
       ",тревога датчик 2,неисправность X,неисправность Y,неисправность Z,ошибка\r\n",
       ",12000,65535,1,0,,0.1,,0,1,0,1,0,high,,intermittent,\r\n",
       ",167,,,,,,,,,0,0,0,0,0,,,,\r\n"},
      {"a new file without", false, std::nullopt, ",тревога датчик 2,ошибка\r\n",
       ",12000,65535,1,0,,0.1,,0,1,0,1,0,\r\n", ",167,,,,,,,,,0,0,0,0,0,\r\n"},
      {"a file without the columns", true, false, ",тревога датчик 2,ошибка\r\n",
       ",12000,65535,1,0,,0.1,,0,1,0,1,0,\r\n", ",167,,,,,,,,,0,0,0,0,0,\r\n"},
      {"a file with them", false, true,
       ",тревога датчик 2,неисправность X,неисправность Y,неисправность Z,ошибка\r\n",
       ",12000,65535,1,0,,0.1,,0,1,0,1,0,high,,intermittent,\r\n",
       ",167,,,,,,,,,0,0,0,0,0,,,,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRows rows('.', kSteady, c.fileColumns);
    RecordingNames names;
    names.faultColumns = c.sensors;
    std::string header, line, error;
    rows.appendHeader(names, header);
    rows.appendRow(faulted, line);
    rows.appendRow(failed, error);
    EXPECT_TRUE(header.ends_with(c.headerEnd)) << header;
    EXPECT_TRUE(line.ends_with(c.faultedEnd)) << line;
    EXPECT_TRUE(error.ends_with(c.failedEnd)) << error;
    const size_t columns = fields(header, ',').size();
    EXPECT_EQ(fields(line, ',').size(), columns);
    EXPECT_EQ(fields(error, ',').size(), columns);
  }
}

// With [sensors], «квитировано» after the alarms (the fault columns stay just before "ошибка"):
// the time of an acknowledgement, on the first row after it. A file whose own header lacks it gets
// rows without it; one that has it, and an append to either, is known by its header.
TEST(RecordingRows, AcknowledgementColumnHoldsItsTimeOnceInTheRowAfterIt) {
  const TimeZone zone("MSK-3");
  TickRecord acknowledged = completedTick();
  acknowledged.time = kTime + milliseconds{500};
  acknowledged.acknowledged = kTime + milliseconds{120};
  const TickRecord next = completedTick();
  const struct {
    const char* name;
    std::optional<bool> fileFaults, fileAck;  // the file's own header has them
    const char* headerEnd;
    const char* ackEnd;
  } cases[] = {
      {"a new file", std::nullopt, std::nullopt,
       ",тревога датчик 2,квитировано,неисправность X,неисправность Y,неисправность Z,ошибка\r\n",
       ",0,1,0,1,0,2026-12-22T09:15:03.370+03:00,,,,\r\n"},
      {"a file from before it", true, false,
       ",тревога датчик 2,неисправность X,неисправность Y,неисправность Z,ошибка\r\n",
       ",0,1,0,1,0,,,,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRows rows('.', kSteady, c.fileFaults, c.fileAck);
    RecordingNames names;
    names.faultColumns = names.ackColumn = true;
    std::string header, first, second;
    rows.appendHeader(names, header);
    rows.appendRow(acknowledged, first);
    rows.appendRow(next, second);
    EXPECT_TRUE(header.ends_with(c.headerEnd)) << header;
    EXPECT_TRUE(first.ends_with(c.ackEnd)) << first;
    EXPECT_TRUE(first.starts_with("2026-12-22T09:15:03.750+03:00,")) << first;
    const size_t columns = fields(header, ',').size();
    EXPECT_EQ(fields(first, ',').size(), columns);
    EXPECT_EQ(fields(second, ',').size(), columns);
    EXPECT_TRUE(second.ends_with(",,,,\r\n")) << second;
  }
  for (char decimal : {'.', ','})
    for (const bool faults : {false, true})
      for (const bool ack : {false, true}) {
        std::string header;
        RecordingNames names;
        names.faultColumns = faults;
        names.ackColumn = ack;
        RecordingRows(decimal, kSteady).appendHeader(names, header);
        const AppendStyle style = appendStyle(header + "2026-12-22T", 900, '\n', decimal);
        EXPECT_EQ(style.faultColumns, faults) << header;
        EXPECT_EQ(style.ackColumn, ack) << header;
      }
}

TEST(RecordingRows, TemperaturesReadBackToTheSameDouble) {
  const double values[] = {0.1 + 0.2,
                           -273.15,
                           5e-324,
                           std::numeric_limits<double>::max(),
                           std::nextafter(100.0, 0.0),
                           123456789012345680.0,
                           800000,
                           std::nextafter(1e15, 0.0),
                           1e-4,
                           std::nextafter(1e-4, 0.0),
                           1.0 / 3 * 1e14};
  for (char decimal : {'.', ','}) {
    RecordingRows rows(decimal, kSteady);
    for (double v : values) {
      TickRecord tick = completedTick();
      tick.t = {v, -v, v / 7};
      std::string line;
      rows.appendRow(tick, line);
      const std::vector<std::string> cells = fields(line, rows.fieldSeparator());
      ASSERT_EQ(cells.size(), 17u);
      for (int i = 0; i < 3; ++i) {
        std::string text = cells[8 + i];
        for (char& ch : text)
          if (ch == decimal) ch = '.';
        double back = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(res.ec, std::errc()) << text;
        EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
        EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(tick.t[i])) << text;
      }
    }
  }
}

// Plain decimals where the window shows them, still the shortest text of the double: an
// exponent only for very large and very small magnitudes.
TEST(RecordingRows, TemperaturesInPlainDecimalsWherePeopleReadThem) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100000, "100000"},
      {800000, "800000"},
      {-1234500, "-1234500"},
      {1e14, "100000000000000"},
      {999999999999999.9, "999999999999999.9"},
      {1e15, "1e+15"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00009, "9e-05"},
      {0, "0"},
      {-0.0, "-0"},
      {25, "25"},
  };
  for (char decimal : {'.', ','}) {
    RecordingRows rows(decimal, kSteady);
    for (const auto& c : cases) {
      TickRecord tick = completedTick();
      tick.t = {c.value, 0, 0};
      std::string line;
      rows.appendRow(tick, line);
      std::string expected = c.text;
      for (char& ch : expected)
        if (ch == '.') ch = decimal;
      EXPECT_EQ(fields(line, rows.fieldSeparator())[8], expected) << c.text;
    }
  }
}

// What goes before the header of a recording appended to a file, and in which style.
TEST(RecordingRows, AppendingFollowsTheFilesFirstHeader) {
  const std::string bom(kUtf8ByteOrderMark);
  const std::string semicolons = "время;секунды;код;wXpos;wYpos;wZpos;кнопка 1;кнопка 2;t_x;";
  const std::string commas = "время,секунды,код,wXpos,wYpos,wZpos,кнопка 1,кнопка 2,t_x,";
  const struct {
    const char* name;
    std::string head;
    uint64_t size;
    std::optional<char> last;
    char locale;
    char decimal;
    std::string before;
  } cases[] = {
      {"new", "", 0, std::nullopt, ',', ',', bom},
      {"only the byte-order mark", bom, 3, '\xBF', '.', '.', ""},
      {"a ru_RU file under C", bom + semicolons, 500, '\n', '.', ',', ""},
      {"a C file under ru_RU", bom + commas, 500, '\n', ',', '.', ""},
      {"without the mark", semicolons, 500, '\n', '.', ',', ""},
      {"its last line open", bom + commas, 500, '1', ',', '.', "\r\n"},
      {"someone else's", "a;b;c\r\n", 7, '\n', ',', ',', ""},
      {"someone else's without a line end", "время", 10, '\x8F', '.', '.', "\r\n"},
      {"a header cut short", bom + "время;секунды;код", 500, '\n', '.', '.', ""},
      {"unreadable", "", 500, std::nullopt, ',', ',', ""},
  };
  for (const auto& c : cases) {
    const AppendStyle style = appendStyle(c.head, c.size, c.last, c.locale);
    EXPECT_EQ(style.decimalSeparator, c.decimal) << c.name;
    EXPECT_EQ(style.before, c.before) << c.name;
  }
  // Every header this program writes is known by its start, even where long names leave only
  // its first bytes in what is read; its fault columns only where the whole line is there.
  for (char decimal : {'.', ','}) {
    for (const bool faults : {false, true}) {
      std::string header;
      RecordingNames names;
      names.faultColumns = faults;
      RecordingRows(decimal, kSteady).appendHeader(names, header);
      const char other = decimal == ',' ? '.' : ',';
      ASSERT_GE(header.size(), 64u);
      const AppendStyle start = appendStyle(bom + header.substr(0, 61), 900, '\n', other);
      EXPECT_EQ(start.decimalSeparator, decimal);
      EXPECT_EQ(start.faultColumns, std::nullopt);
      const AppendStyle whole = appendStyle(bom + header + "2026-12-22T", 900, '\n', other);
      EXPECT_EQ(whole.decimalSeparator, decimal);
      EXPECT_EQ(whole.faultColumns, faults);
    }
  }
  EXPECT_EQ(appendStyle("a;b;c\r\n", 7, '\n', ',').faultColumns, std::nullopt);
}

TEST(RecordingRows, LocalTimeWithOffsetAndSecondsSinceTheStart) {
  const struct {
    const char* zone;
    milliseconds after;  // of kTime
    const char* time;
  } cases[] = {
      {"UTC0", milliseconds{0}, "2026-12-22T06:15:03.250+00:00"},
      {"MSK-3", milliseconds{0}, "2026-12-22T09:15:03.250+03:00"},
      // Across midnight, the month and the year, west of Greenwich and with half hours.
      {"NST+3:30", milliseconds{0}, "2026-12-22T02:45:03.250-03:30"},
      {"IST-5:30", milliseconds{9 * 86400000LL + 18 * 3600000LL}, "2027-01-01T05:45:03.250+05:30"},
      {"HST10", milliseconds{-6 * 3600000LL - 15 * 60000 - 3250}, "2026-12-21T14:00:00.000-10:00"},
      // Daylight saving time in Central Europe: the offset of each moment.
      {"CET-1CEST,M3.5.0,M10.5.0/3", milliseconds{0}, "2026-12-22T07:15:03.250+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", -std::chrono::days{180}, "2026-06-25T08:15:03.250+02:00"},
  };
  for (const auto& c : cases) {
    TimeZone zone(c.zone);
    // A row gives the local time of its moment with the offset then in force; the cached second
    // of one writer follows the zone of each moment too.
    RecordingRows rows('.', kSteady);
    std::string line;
    TickRecord tick = completedTick();
    tick.time = kTime + c.after;
    rows.appendRow(tick, line);
    EXPECT_EQ(line.substr(0, line.find(',')), c.time) << c.zone;
  }

  // Seconds since the start: whole milliseconds of both times on the monotonic clock, three
  // decimals, a sign for a tick stamped before the start; the wall clock's steps change only
  // the time column.
  TimeZone zone("UTC0");
  const std::chrono::steady_clock::time_point start = kSteady + std::chrono::microseconds{999};
  using std::chrono::hours;
  using std::chrono::microseconds;
  const struct {
    const char* name;
    microseconds steady;  // after the start
    microseconds wall;    // after kTime
    const char* time;
    const char* seconds;
  } elapsed[] = {
      {"at the start", microseconds{0}, microseconds{0}, "06:15:03.250", "0.000"},
      {"into the next millisecond", microseconds{1}, microseconds{1}, "06:15:03.250", "0.001"},
      {"a second on", microseconds{999'999}, microseconds{999'999}, "06:15:04.249", "1.000"},
      {"stamped before the start", microseconds{-1000}, microseconds{-1000}, "06:15:03.249",
       "-0.001"},
      {"a day on", hours{27} + microseconds{5'000}, hours{27} + microseconds{5'000}, "09:15:03.255",
       "97200.005"},
      {"the clock set back an hour", microseconds{11'028'000}, -hours{1} + microseconds{11'028'000},
       "05:15:14.278", "11.028"},
      {"the clock set on a day", microseconds{12'000'000}, hours{24} + microseconds{12'000'000},
       "06:15:15.250", "12.000"},
  };
  RecordingRows rows(',', start);
  for (const auto& e : elapsed) {
    TickRecord tick = completedTick();
    tick.steady = start + e.steady;
    tick.time = kTime + e.wall;
    std::string line;
    rows.appendRow(tick, line);
    const std::vector<std::string> cells = fields(line, ';');
    std::string expected = e.seconds;
    expected.replace(expected.find('.'), 1, ",");
    EXPECT_EQ(cells[1], expected) << e.name;
    EXPECT_EQ(cells[0].substr(11, 12), e.time) << e.name;
  }
}

}  // namespace
