#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/tick.h"

// The text of a recording: CSV with a header row and one row per poll tick, lines ending in
// CRLF. A locale whose decimal separator is the comma gets ';' between fields and commas in
// numbers, any other the comma and the point, so a spreadsheet of that locale opens it as is.
// Every field that holds a comma, a semicolon or a tab is quoted, decimal commas included: a
// spreadsheet that splits at all three then still reads each field whole.

// The field separator that goes with a decimal sign.
char fieldSeparatorFor(char decimalSeparator);

// What a new file starts with, so spreadsheets take it for UTF-8.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kRecordingLineEnd = "\r\n";

// How a recording goes on at the end of a file: with which decimal sign (and so which field
// separator), what stands before its header, and whether it has the sensor fault columns and the
// acknowledgement's (as the file's first header has them; nothing: as the settings say).
struct AppendStyle {
  char decimalSeparator;
  std::string before;
  std::optional<bool> faultColumns;
  std::optional<bool> ackColumn = std::nullopt;
};
// The bytes of a file's start that appendStyle looks at: room for a header with long names.
inline constexpr size_t kRecordingHeadBytes = 16384;
// The style for a file of `size` bytes that starts with `head` and ends in `last`, each when
// known (a pipe has neither and counts as empty): a new file, or one that holds only the
// byte-order mark, starts with it; a last line without its end is closed first. A file whose
// first line (after the mark) is a header of this program keeps that header's separator,
// decimal sign and fault and acknowledgement columns or their absence; any other gets the
// locale's.
AppendStyle appendStyle(std::string_view head, uint64_t size, std::optional<char> last,
                        char localeDecimal);

// The names the header gives the channels and sensors, and whether it has the sensor fault
// columns and the acknowledgement's (cfg.ini has [sensors]).
struct RecordingNames {
  std::array<std::string, 3> channels;  // name_x, name_y, name_z
  std::array<std::string, 2> sensors;   // the captions of sens1 and sens2, '&' marking mnemonics
  bool faultColumns = false;
  bool ackColumn = false;
};

// Writes the header and the rows of one recording that started at `start` on the monotonic
// clock, into a file whose own header has the sensor fault columns and the acknowledgement's or
// not (`fileFaultColumns`, `fileAckColumn`; nothing: a new file).
class RecordingRows {
 public:
  RecordingRows(char decimalSeparator, std::chrono::steady_clock::time_point start,
                std::optional<bool> fileFaultColumns = std::nullopt,
                std::optional<bool> fileAckColumn = std::nullopt);

  char decimalSeparator() const { return m_decimal; }
  char fieldSeparator() const { return m_fieldSeparator; }

  // Appends the header line: with the fault and acknowledgement columns where the file has them,
  // or in a new file where `names` asks for them. The rows follow it.
  void appendHeader(const RecordingNames& names, std::string& out);
  // Appends the line of one tick: its wall time, the seconds since the start on the monotonic
  // clock (a step of the wall clock leaves them alone), the driver's result, the raw readings
  // and buttons (empty when the driver failed), tx, ty, tz as the shortest text that reads back
  // to the same double (plain decimals from 0.0001 up to below 1e15; empty for a channel that a
  // tick ending in a fault did not compute, and for one whose sensor is faulted), the five alarm
  // states, the time the alarms were acknowledged on the first tick after it (with the
  // acknowledgement's column), the code of each channel's sensor fault (with the fault columns)
  // and the fault's message.
  void appendRow(const TickRecord& tick, std::string& out);

 private:
  static void appendField(std::string_view text, std::string& out);
  void appendTime(std::chrono::system_clock::time_point time, std::string& out);

  char m_decimal;
  char m_fieldSeparator;
  std::chrono::steady_clock::time_point m_start;
  std::optional<bool> m_fileFaultColumns, m_fileAckColumn;
  bool m_faultColumns = false;
  bool m_ackColumn = false;
  // Local time changes its date, clock and offset only from one second to the next: the text
  // of the last second seen is kept.
  std::time_t m_cachedSecond = 0;
  std::string m_cachedSecondText;  // "2026-12-22T09:15:03"
  std::string m_cachedOffsetText;  // "+03:00"
  std::string m_number;            // the text of a number, before it becomes a field
};
