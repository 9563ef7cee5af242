/*
 * Checks the plain-text metrics page that metricsText builds from a MetricsSnapshot, in the
 * Prometheus text format of HELP, TYPE and sample lines. The page tests start mostly from one
 * fully filled snapshot, change a few fields and look at what the page gains or loses. One test
 * pins the whole page to the byte, while others count samples per family or search for a fragment
 * that spans the neighbouring families, which also fixes the order. The number and label
 * formatters, metricNumber and labelValue, are then tested on their own with edge values. Nothing
 * is shared between tests, since each builds its own snapshot.
 */
#include "measurement/metricspage.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

// Returned by value, so a test can change its copy freely. The values are picked to be awkward for
// the formatter, and the exact-page test below spells out the text of every one, so a change here
// has to be made there too.
MetricsSnapshot fullSnapshot() {
  MetricsSnapshot s;
  // The first name holds all three characters that a label value must escape: quote, backslash and
  // newline. The empty third name must still give a sample, with name="".
  s.channelName = {"печь \"A\"\\1\nB", "вода", ""};
  // The sum 0.1 + 0.2 is not the double 0.3, so the page has to print 0.30000000000000004;
  // rounding to fewer digits would show up here.
  s.temperature = {23.5, 0.1 + 0.2, -1e-300};
  s.axis = std::array<int32_t, 3>{65535, 0, -1};
  // The ampersand in the second name must be gone on the page: "ок&но" is expected there as
  // "окно".
  s.sensorName = {"дверь", "ок&но"};
  s.sensor = {false, true};
  // The order is channels x, y, z, then sensors s1, s2; here x and s2 are in alarm.
  s.alarm = {true, false, false, false, true};
  s.alarmEnabled = {true, false, true};
  s.lowLimit = {10, 0, -60};
  // 1e16 is expected as 1e+16, the form with an explicit exponent sign, although the field was set
  // from a round number.
  s.highLimit = {30, 100, 1e16};
  s.joystickStatus = 0;
  s.lastTickCompleted = true;
  s.pollIntervalSeconds = 0.001;
  // The largest 64-bit unsigned value. A counter printed by way of a double would round up to
  // 18446744073709551616, so this proves that it is printed as an integer.
  s.ticks = 18446744073709551615u;
  s.faults = 3;
  s.lastReadingSeconds = 1700000000.125;
  s.waitingForOk = true;
  s.recording = true;
  s.recordingPaused = true;
  s.recordingRowsDropped = 4321;
  // Pairs of status code and count. Code 400 has a count of 0 and still gets its sample, unlike a
  // code that is not in the list.
  s.httpRequests = {{200, 12}, {400, 0}, {429, 3}};
  s.connectionsRefused = 7;
  return s;
}

TEST(MetricsText, EverySampleWithItsLabelsAndValue) {
  // The whole page is compared, so family order, label order, HELP wording and the final newline
  // are all fixed here. No field for polling is set in the snapshot: the expected 1 goes with the
  // nonzero poll interval of 0.001.
  EXPECT_EQ(metricsText(fullSnapshot()),
            "# HELP kalorix_temperature Temperature of the channel as its calibration formula "
            "computes it.\n"
            "# TYPE kalorix_temperature gauge\n"
            "kalorix_temperature{channel=\"x\",name=\"печь \\\"A\\\"\\\\1\\nB\"} 23.5\n"
            "kalorix_temperature{channel=\"y\",name=\"вода\"} 0.30000000000000004\n"
            "kalorix_temperature{channel=\"z\",name=\"\"} -1e-300\n"
            "# HELP kalorix_axis_position Joystick axis position of the last successful read "
            "(axis y feeds channel x, axis x channel y, axis z channel z).\n"
            "# TYPE kalorix_axis_position gauge\n"
            "kalorix_axis_position{axis=\"x\"} 65535\n"
            "kalorix_axis_position{axis=\"y\"} 0\n"
            "kalorix_axis_position{axis=\"z\"} -1\n"
            "# HELP kalorix_sensor 1 while the sensor's indicator is checked.\n"
            "# TYPE kalorix_sensor gauge\n"
            "kalorix_sensor{sensor=\"1\",name=\"дверь\"} 0\n"
            "kalorix_sensor{sensor=\"2\",name=\"окно\"} 1\n"
            "# HELP kalorix_alarm 1 while the target is shown red: a channel out of its limits "
            "or a sensor signalling.\n"
            "# TYPE kalorix_alarm gauge\n"
            "kalorix_alarm{target=\"x\"} 1\n"
            "kalorix_alarm{target=\"y\"} 0\n"
            "kalorix_alarm{target=\"z\"} 0\n"
            "kalorix_alarm{target=\"s1\"} 0\n"
            "kalorix_alarm{target=\"s2\"} 1\n"
            "# HELP kalorix_alarm_enabled 1 while the channel's limit alarm is switched on.\n"
            "# TYPE kalorix_alarm_enabled gauge\n"
            "kalorix_alarm_enabled{channel=\"x\"} 1\n"
            "kalorix_alarm_enabled{channel=\"y\"} 0\n"
            "kalorix_alarm_enabled{channel=\"z\"} 1\n"
            "# HELP kalorix_limit Lower and upper alarm limits of the channel.\n"
            "# TYPE kalorix_limit gauge\n"
            "kalorix_limit{channel=\"x\",bound=\"low\"} 10\n"
            "kalorix_limit{channel=\"x\",bound=\"high\"} 30\n"
            "kalorix_limit{channel=\"y\",bound=\"low\"} 0\n"
            "kalorix_limit{channel=\"y\",bound=\"high\"} 100\n"
            "kalorix_limit{channel=\"z\",bound=\"low\"} -60\n"
            "kalorix_limit{channel=\"z\",bound=\"high\"} 1e+16\n"
            "# HELP kalorix_joystick_status Driver result of the last poll: 0 read, 6 no driver, "
            "11 invalid parameters, 167 unplugged.\n"
            "# TYPE kalorix_joystick_status gauge\n"
            "kalorix_joystick_status 0\n"
            "# HELP kalorix_polling 1 while the poll timer runs, 0 while polling is stopped (a "
            "poll interval of 0).\n"
            "# TYPE kalorix_polling gauge\n"
            "kalorix_polling 1\n"
            "# HELP kalorix_poll_interval_seconds Poll interval; 0 while polling is stopped.\n"
            "# TYPE kalorix_poll_interval_seconds gauge\n"
            "kalorix_poll_interval_seconds 0.001\n"
            "# HELP kalorix_poll_ticks_total Poll ticks since the program started.\n"
            "# TYPE kalorix_poll_ticks_total counter\n"
            "kalorix_poll_ticks_total 18446744073709551615\n"
            "# HELP kalorix_poll_faults_total Poll ticks ended by a floating-point fault since "
            "the program started.\n"
            "# TYPE kalorix_poll_faults_total counter\n"
            "kalorix_poll_faults_total 3\n"
            "# HELP kalorix_last_reading_timestamp_seconds Unix time of the last poll that read "
            "the joystick.\n"
            "# TYPE kalorix_last_reading_timestamp_seconds gauge\n"
            "kalorix_last_reading_timestamp_seconds 1700000000.125\n"
            "# HELP kalorix_waiting_for_ok 1 while a message dialog or an error report waits for "
            "its OK.\n"
            "# TYPE kalorix_waiting_for_ok gauge\n"
            "kalorix_waiting_for_ok 1\n"
            "# HELP kalorix_recording 1 while a recording is on, paused or not.\n"
            "# TYPE kalorix_recording gauge\n"
            "kalorix_recording 1\n"
            "# HELP kalorix_recording_paused 1 while the recording waits for room on a full disk, "
            "its rows dropped.\n"
            "# TYPE kalorix_recording_paused gauge\n"
            "kalorix_recording_paused 1\n"
            "# HELP kalorix_recording_rows_dropped_total Rows the recording dropped for lack of "
            "room since the program started.\n"
            "# TYPE kalorix_recording_rows_dropped_total counter\n"
            "kalorix_recording_rows_dropped_total 4321\n"
            "# HELP kalorix_http_requests_total Requests the monitoring endpoint answered, by "
            "status code.\n"
            "# TYPE kalorix_http_requests_total counter\n"
            "kalorix_http_requests_total{code=\"200\"} 12\n"
            "kalorix_http_requests_total{code=\"400\"} 0\n"
            "kalorix_http_requests_total{code=\"429\"} 3\n"
            "# HELP kalorix_http_connections_refused_total Connections the monitoring endpoint "
            "closed without an answer to a request: silent ones that gave way at its connection "
            "cap, clients that did not read their answers.\n"
            "# TYPE kalorix_http_connections_refused_total counter\n"
            "kalorix_http_connections_refused_total 7\n");
}

// The publisher's family comes only with --mqtt, last, so a page without it stays as it was.
TEST(MetricsText, TheMqttConnectionOnlyWithThePublisher) {
  MetricsSnapshot s = fullSnapshot();
  // Taken before mqttConnected is set, so it serves as the exact prefix that both pages below must
  // keep.
  const std::string without = metricsText(s);
  // A value of false is different from a field left unset: a lost connection must show as a sample
  // of 0, not as a missing family.
  for (bool connected : {false, true}) {
    s.mqttConnected = connected;
    EXPECT_EQ(metricsText(s),
              without +
                  "# HELP kalorix_mqtt_connected 1 while the MQTT broker of --mqtt has the "
                  "connection, 0 while it cannot be reached.\n"
                  "# TYPE kalorix_mqtt_connected gauge\n"
                  "kalorix_mqtt_connected " +
                  (connected ? "1" : "0") + "\n");
  }
  EXPECT_EQ(without.find("mqtt"), std::string::npos);
}

// Every family keeps its HELP and TYPE lines, and a value that is not known, or that the last
// tick did not read, has no sample: a made-up 0 would read as a real temperature or a working
// joystick, and an old value would draw a flat line and keep an alert firing for a sensor that
// is gone. A tick that faults has read the joystick and shown the buttons, but its temperatures
// may be half converted and its alarms were not evaluated. While polling is stopped nothing is
// measured: the last tick's temperatures, positions and alarms are not the state now.
TEST(MetricsText, WhatTheLastTickDidNotReadHasNoSampleAndAFaultTickKeepsOnlyTheSensors) {
  // Listed in page order, because the loop below walks the page once from top to bottom and
  // expects family f exactly where family f - 1 ended. The types and the sample counts run
  // parallel to this list, so a new family needs an entry in all three.
  const char* const names[] = {"kalorix_temperature",
                               "kalorix_axis_position",
                               "kalorix_sensor",
                               "kalorix_alarm",
                               "kalorix_alarm_enabled",
                               "kalorix_limit",
                               "kalorix_joystick_status",
                               "kalorix_polling",
                               "kalorix_poll_interval_seconds",
                               "kalorix_poll_ticks_total",
                               "kalorix_poll_faults_total",
                               "kalorix_last_reading_timestamp_seconds",
                               "kalorix_waiting_for_ok",
                               "kalorix_recording",
                               "kalorix_recording_paused",
                               "kalorix_recording_rows_dropped_total",
                               "kalorix_http_requests_total",
                               "kalorix_http_connections_refused_total"};
  const char* const types[] = {"gauge", "gauge", "gauge", "gauge",   "gauge",   "gauge",
                               "gauge", "gauge", "gauge", "counter", "counter", "gauge",
                               "gauge", "gauge", "gauge", "counter", "counter", "counter"};
  using Counts = std::array<int, 18>;
  MetricsSnapshot onlyY = fullSnapshot();  // X and Z have a formula kind that converts nothing
  onlyY.temperature[0] = onlyY.temperature[2] = std::nullopt;
  // The snapshot still carries the old temperatures, positions, sensors and alarms; the status 167
  // together with the unfinished tick must keep them off the page.
  MetricsSnapshot away = fullSnapshot();
  away.joystickStatus = 167;
  away.lastTickCompleted = false;
  // The joystick status stays 0, and that is what separates a fault from a driver error: the two
  // sensor samples remain, while temperatures, axis positions and alarms go.
  MetricsSnapshot fault = fullSnapshot();
  fault.lastTickCompleted = false;
  // Built from a default snapshot, so httpRequests is empty and that family is expected with no
  // samples at all.
  MetricsSnapshot faultFirst;  // started without settings: every reading divides 0 by 0
  faultFirst.joystickStatus = 0;
  faultFirst.ticks = faultFirst.faults = 1;
  faultFirst.lastReadingSeconds = 1700000000;
  faultFirst.pollIntervalSeconds = 0.1;
  // The last tick was completed, so the interval of 0 alone must remove temperatures, positions
  // and alarms. The sensors stay, as they do after a fault.
  MetricsSnapshot stopped = fullSnapshot();  // an Apply of interval 0 after good ticks
  stopped.pollIntervalSeconds = 0;
  MetricsSnapshot stoppedAway = away;
  stoppedAway.pollIntervalSeconds = 0;
  // Sample counts follow the order of names. Before any tick, for example, the alarm switches
  // still give 3 samples and the limits 6 (three channels with two bounds), being settings rather
  // than readings, while the joystick status and the last reading time give 0.
  const struct {
    const char* name;
    MetricsSnapshot snapshot;
    Counts samples;
    bool polling;
  } rows[] = {
      {"before any tick",
       MetricsSnapshot{},
       {0, 0, 0, 0, 3, 6, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1},
       false},
      {"good tick", fullSnapshot(), {3, 3, 2, 5, 3, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1}, true},
      {"good tick, only Y ever converted",
       onlyY,
       {1, 3, 2, 5, 3, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1},
       true},
      {"driver error after good ticks",
       away,
       {0, 0, 0, 0, 3, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1},
       true},
      {"fault after good ticks",
       fault,
       {0, 0, 2, 0, 3, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1},
       true},
      {"fault on the first tick",
       faultFirst,
       {0, 0, 2, 0, 3, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1},
       true},
      {"stopped after a good tick",
       stopped,
       {0, 0, 2, 0, 3, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1},
       false},
      {"stopped after a driver error",
       stoppedAway,
       {0, 0, 0, 0, 3, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = metricsText(row.snapshot);
    // Splitting at newlines also relies on the escaping: the raw newline in channel x's name would
    // otherwise break its sample into two lines.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Index of the next unread line, carried over from family to family.
    size_t at = 0;
    for (size_t f = 0; f < std::size(names); ++f) {
      const std::string name = names[f];
      // Has to be an ASSERT, because the next two checks read lines[at] and lines[at + 1], which
      // would be out of range on a page that is too short.
      ASSERT_LT(at + 1, lines.size()) << name;
      // Searching backwards from position 0 can match at the start alone, so this is a starts-with
      // test; the help text after the name is left open.
      EXPECT_EQ(lines[at].rfind("# HELP " + name + " ", 0), 0u) << lines[at];
      EXPECT_EQ(lines[at + 1], "# TYPE " + name + " " + types[f]);
      at += 2;
      int samples = 0;
      while (at < lines.size() && lines[at][0] != '#') {
        const std::string& l = lines[at++];
        // The space or brace after the name matters: without it a kalorix_alarm_enabled sample
        // would pass as one of kalorix_alarm.
        EXPECT_TRUE(l.rfind(name + " ", 0) == 0 || l.rfind(name + "{", 0) == 0) << l;
        ++samples;
      }
      EXPECT_EQ(samples, row.samples[f]) << name;
    }
    // Lines left over here would mean a family that is not in the list, such as an optional one
    // that appeared without being asked for.
    EXPECT_EQ(at, lines.size());
    // Checked separately because std::getline gives the same lines whether or not the last one
    // ends in a newline.
    EXPECT_EQ(text.back(), '\n');
    // The newlines on both sides are needed: the HELP line itself contains "kalorix_polling 1
    // while", so a search for the bare text would succeed even when polling is stopped.
    EXPECT_NE(text.find(row.polling ? "\nkalorix_polling 1\n" : "\nkalorix_polling 0\n"),
              std::string::npos);
  }
  // The table counted one temperature sample; this shows that it belongs to channel y and not to
  // one of the two without a value.
  EXPECT_NE(metricsText(onlyY).find("kalorix_temperature{channel=\"y\",name=\"вода\"} "),
            std::string::npos);
  // The sensors a faulting tick showed are its own, not the last completed tick's.
  fault.sensor = {true, false};
  // The full snapshot has sensor 1 at 0, so the 1 can come only from the values just put into the
  // faulted snapshot.
  EXPECT_NE(metricsText(fault).find("kalorix_sensor{sensor=\"1\",name=\"дверь\"} 1\n"),
            std::string::npos);
}

// The sensor names on the page are what the buttons show.
// With [sensors]: a family of its own after the alarms, a sample per watched channel; a faulted
// channel's temperature is left out (its axis position stays, for diagnosis). Without the
// section the page is as it always was (above).
TEST(MetricsText, SensorFaultsOfTheWatchedChannels) {
  MetricsSnapshot s = fullSnapshot();
  s.sensorsWatched = true;
  // Channel y is left unwatched, so it must be missing from the family altogether rather than be
  // reported as 0.
  s.sensorWatched = {true, false, true};
  s.sensorFault = {false, false, true};
  const std::string page = metricsText(s);
  const std::string family =
      "# HELP kalorix_sensor_fault 1 while the channel's sensor is faulted (open, shorted, stuck, "
      "off its range or scale); only for watched channels.\n"
      "# TYPE kalorix_sensor_fault gauge\n";
  // The fragment runs from the last alarm sample to the next family's HELP line. It thereby fixes
  // the position of the family and leaves no room for a sample of channel y between x and z.
  EXPECT_NE(page.find("kalorix_alarm{target=\"s2\"} 1\n" + family +
                      "kalorix_sensor_fault{channel=\"x\",name=\"печь \\\"A\\\"\\\\1\\nB\"} 0\n"
                      "kalorix_sensor_fault{channel=\"z\",name=\"\"} 1\n"
                      "# HELP kalorix_alarm_enabled"),
            std::string::npos)
      << page;
  // An unwatched channel keeps its temperature; of the watched ones, z is faulted and loses it.
  EXPECT_NE(page.find("kalorix_temperature{channel=\"y\""), std::string::npos);
  EXPECT_EQ(page.find("kalorix_temperature{channel=\"z\""), std::string::npos);
  EXPECT_NE(page.find("kalorix_axis_position{axis=\"z\"} -1\n"), std::string::npos);
  // Like the alarms, only after a tick that ran to its end.
  s.lastTickCompleted = false;
  const std::string stale = metricsText(s);
  // The next HELP line follows the TYPE line directly, so the family's header is kept but it has
  // no samples.
  EXPECT_NE(stale.find(family + "# HELP kalorix_alarm_enabled"), std::string::npos) << stale;
}

// Alarms with a latch or a delay: whether each waits to be acknowledged, also while there are no
// readings (it is the alarm's state, not a reading). Without such an alarm, no family.
TEST(MetricsText, UnacknowledgedAlarmsOfThoseWithALatchOrADelay) {
  MetricsSnapshot s = fullSnapshot();
  EXPECT_EQ(metricsText(s).find("kalorix_alarm_unacknowledged"), std::string::npos);
  // The order is x, y, z, s1, s2, as for the alarms; this choice decides which targets get a
  // sample.
  s.alarmKept = {true, false, false, false, true};
  // Alarm y is marked unacknowledged but not kept, so it must not appear, whereas s2 is kept and
  // acknowledged and must appear as 0. The label is called channel for the sensors too.
  s.unacknowledged = {true, true, false, false, false};
  const std::string samples =
      "# TYPE kalorix_alarm_unacknowledged gauge\n"
      "kalorix_alarm_unacknowledged{channel=\"x\"} 1\n"
      "kalorix_alarm_unacknowledged{channel=\"s2\"} 0\n"
      "# HELP kalorix_alarm_enabled";
  EXPECT_NE(metricsText(s).find(samples), std::string::npos) << metricsText(s);
  // The same fragment is expected again after an unfinished tick, in contrast to the alarm and
  // sensor fault families, which lose their samples then.
  s.lastTickCompleted = false;
  EXPECT_NE(metricsText(s).find(samples), std::string::npos) << metricsText(s);
}

// The printed text is parsed back and compared with the original, so the digits may take whatever
// form the formatter chooses as long as no precision is lost.
TEST(MetricNumber, ReadsBackToTheSameDouble) {
  // Includes the limits of the type: 5e-324 is the smallest positive subnormal double,
  // 2.2250738585072014e-308 the smallest normal one. 1.0 / 3 has no finite decimal expansion and
  // needs all its significant digits.
  const double values[] = {0.0,
                           23.5,
                           0.1,
                           1.0 / 3,
                           -273.15,
                           1e16,
                           123456789012345678.0,
                           5e-324,
                           2.2250738585072014e-308,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           1700000000.123456};
  for (double v : values) {
    const std::string text = metricNumber(v);
    double back = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(res.ec, std::errc()) << text;
    // std::from_chars stops quietly at the first character it cannot use, so success alone would
    // not show that the whole text is a number.
    EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
    // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v)) << text;
    // A comma would mean that the decimal separator followed the locale, which the metrics format
    // does not allow.
    EXPECT_EQ(text.find(','), std::string::npos) << text;
  }
  // These are compared as text, since they have fixed spellings on the page; std::from_chars would
  // not even accept the leading plus of +Inf.
  EXPECT_EQ(metricNumber(-0.0), "-0");
  EXPECT_EQ(metricNumber(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(metricNumber(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(metricNumber(-std::numeric_limits<double>::infinity()), "-Inf");
}

// The bytes EF BF BD in the expected texts are U+FFFD, the replacement character. Overlong forms,
// surrogates and values above U+10FFFF give one replacement per byte, so C0 AF becomes two and F4
// 90 80 80 becomes four. In the case cut by a quote, the lead byte D0 must not swallow the quote
// after it: the quote is still escaped, or it would end the label early.
TEST(LabelValue, EscapesAndRepairsUtf8) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"печь 1", "печь 1"},
      {"a\\b", "a\\\\b"},
      {"\"x\"", "\\\"x\\\""},
      {"line\nnext", "line\\nnext"},
      {"tab\tcr\r", "tab\tcr\r"},  // only the three are escaped
      {"\\n", "\\\\n"},
      {"\xF0\x9F\x8C\xA1", "\xF0\x9F\x8C\xA1"},                                  // four bytes
      {"a\xFF z", "a\xEF\xBF\xBD z"},                                            // never valid
      {"\xD0", "\xEF\xBF\xBD"},                                                  // cut short
      {"\xD0\x22", "\xEF\xBF\xBD\\\""},                                          // cut by a quote
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(labelValue(c.in), c.out) << c.in;
}

}  // namespace
