#include "measurement/csvrows.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "measurement/text.h"

namespace {

using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr const char* kFaultColumn[3] = {"неисправность X", "неисправность Y", "неисправность Z"};
constexpr const char* kAckColumn = "квитировано";

// Fields with one of these are quoted: the field separators a spreadsheet may take, which
// LibreOffice's import ticks all at once by default, the quote and line breaks.
constexpr std::string_view kQuoted = ",;\t\"\r\n";

// The shortest text that reads back to the same double, in plain decimals where people read
// them (as the window shows numbers, from 0.0001 up to below 1e15) and with an exponent beyond
// ("1e+16", "5e-324"); with `decimal` in place of the point.
void appendNumber(double value, char decimal, std::string& out) {
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e15);
  appendShortest(out, value, decimal,
                 plain ? std::chars_format::fixed : std::chars_format::scientific);
}

}  // namespace

RecordingRows::RecordingRows(char decimalSeparator, std::chrono::steady_clock::time_point start,
                             std::optional<bool> fileFaultColumns,
                             std::optional<bool> fileAckColumn)
    : m_decimal(decimalSeparator),
      m_fieldSeparator(fieldSeparatorFor(decimalSeparator)),
      m_start(start),
      m_fileFaultColumns(fileFaultColumns),
      m_fileAckColumn(fileAckColumn) {}

void RecordingRows::appendField(std::string_view text, std::string& out) {
  if (text.find_first_of(kQuoted) == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

char fieldSeparatorFor(char decimalSeparator) { return decimalSeparator == ',' ? ';' : ','; }

void RecordingRows::appendHeader(const RecordingNames& names, std::string& out) {
  m_faultColumns = m_fileFaultColumns.value_or(names.faultColumns);
  m_ackColumn = m_fileAckColumn.value_or(names.ackColumn);
  const char sep = m_fieldSeparator;
  out += "время";
  out += sep;
  out += "секунды";
  out += sep;
  out += "код";
  for (const char* raw : {"wXpos", "wYpos", "wZpos", "кнопка 1", "кнопка 2"}) {
    out += sep;
    out += raw;
  }
  const char* const channel[3] = {"t_x", "t_y", "t_z"};
  for (int i = 0; i < 3; ++i) {
    out += sep;
    std::string cell = channel[i];
    if (!names.channels[i].empty()) cell += ' ' + names.channels[i];
    appendField(cell, out);
  }
  for (const char* c : channel) {
    out += sep;
    out += "тревога ";
    out += c;
  }
  for (int i = 0; i < 2; ++i) {
    out += sep;
    // As the button shows it, so the column reads as the window and the page say.
    const std::string caption = withoutMnemonics(names.sensors[i]);
    appendField("тревога " + (caption.empty() ? "датчик " + std::to_string(i + 1) : caption), out);
  }
  // Beside the alarms it tells of; the fault columns stay just before "ошибка".
  if (m_ackColumn) {
    out += sep;
    out += kAckColumn;
  }
  if (m_faultColumns)
    for (const char* c : kFaultColumn) {
      out += sep;
      out += c;
    }
  out += sep;
  out += "ошибка";
  out += kRecordingLineEnd;
}

void RecordingRows::appendTime(system_clock::time_point time, std::string& out) {
  const auto second = floor<seconds>(time);
  const std::time_t t = second.time_since_epoch().count();
  if (t != m_cachedSecond || m_cachedSecondText.empty()) {
    localSecond(t, m_cachedSecondText, m_cachedOffsetText);
    m_cachedSecond = t;
  }
  out += m_cachedSecondText;
  out += '.';
  appendInt(out, (floor<milliseconds>(time) - second).count(), 3);
  out += m_cachedOffsetText;
}

void RecordingRows::appendRow(const TickRecord& tick, std::string& out) {
  const char sep = m_fieldSeparator;
  appendTime(tick.time, out);
  out += sep;

  // Both in whole milliseconds of the monotonic clock, which NTP and the user never set.
  const int64_t elapsed = (floor<milliseconds>(tick.steady) - floor<milliseconds>(m_start)).count();
  const int64_t magnitude = elapsed < 0 ? -elapsed : elapsed;
  m_number.clear();
  if (elapsed < 0) m_number += '-';
  appendInt(m_number, magnitude / 1000);
  m_number += m_decimal;
  appendInt(m_number, magnitude % 1000, 3);
  appendField(m_number, out);
  out += sep;

  appendInt(out, tick.code);
  if (tick.code == JOYERR_NOERROR) {
    for (uint32_t raw : {tick.joy.wXpos, tick.joy.wYpos, tick.joy.wZpos}) {
      out += sep;
      appendInt(out, raw);
    }
    out += sep;
    out += (tick.joy.wButtons & 1u) != 0 ? '1' : '0';
    out += sep;
    out += (tick.joy.wButtons & 2u) != 0 ? '1' : '0';
    // A tick that ended in a fault computed only the channels before it: the others keep the
    // previous tick's values, which are no reading of this one.
    for (size_t i = 0; i < tick.t.size(); ++i) {
      out += sep;
      if (!tick.fault.empty() && !tick.converted[i]) continue;
      // Nor is a faulted sensor's.
      if (tick.sensorFault[i] != FaultCause::None) continue;
      m_number.clear();
      appendNumber(tick.t[i], m_decimal, m_number);
      appendField(m_number, out);
    }
  } else {
    // No reading: empty cells, so the gap is explained by the code beside them.
    out.append(8, sep);
  }
  for (bool alarm : tick.alarm) {
    out += sep;
    out += alarm ? '1' : '0';
  }
  if (m_ackColumn) {
    out += sep;
    if (tick.acknowledged) appendTime(*tick.acknowledged, out);
  }
  if (m_faultColumns)
    for (const FaultCause cause : tick.sensorFault) {
      out += sep;
      out += faultCode(cause);
    }
  out += sep;
  appendField(tick.fault, out);
  out += kRecordingLineEnd;
}

AppendStyle appendStyle(std::string_view head, uint64_t size, std::optional<char> last,
                        char localeDecimal) {
  // A file that holds only the byte-order mark is as good as empty.
  if (size == 0) return {localeDecimal, std::string(kUtf8ByteOrderMark), std::nullopt};
  if (size == kUtf8ByteOrderMark.size() && head == kUtf8ByteOrderMark)
    return {localeDecimal, {}, std::nullopt};
  AppendStyle style{localeDecimal, {}, std::nullopt};
  if (head.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
    head.remove_prefix(kUtf8ByteOrderMark.size());
  // One file, one style: that of its first header, whatever the locale now.
  for (const char decimal : {'.', ','}) {
    const char sep = fieldSeparatorFor(decimal);
    const std::string start =
        std::string("время") + sep + "секунды" + sep + "код" + sep + "wXpos" + sep;
    if (head.substr(0, start.size()) != start) continue;
    style.decimalSeparator = decimal;
    // Its columns too, when the whole header line is there.
    const size_t end = head.find_first_of("\r\n");
    if (end == std::string_view::npos) continue;
    const std::string_view line = head.substr(0, end);
    std::string faults;
    for (const char* c : kFaultColumn) faults += sep + std::string(c);
    const std::string error = sep + std::string("ошибка");
    style.faultColumns = line.ends_with(faults + error);
    const std::string ack = sep + std::string(kAckColumn);
    style.ackColumn = line.ends_with(ack + (*style.faultColumns ? faults : std::string()) + error);
  }
  if (last && *last != '\n') style.before = kRecordingLineEnd;
  return style;
}
