/*
 * Builds the date text from chrono calendar arithmetic and fixed English name tables, appending
 * field by field.
 */
#include "monitoring/httpdate.h"

#include <string_view>

#include "measurement/text.h"

std::string httpDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Three letters a name, Sunday first, as c_encoding() counts from Sunday as 0.
  constexpr std::string_view kDays = "SunMonTueWedThuFriSat";
  constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Rounding down, not towards zero, keeps the time of day non-negative before 1970 too.
  const sys_seconds s = floor<seconds>(t);
  const sys_days day = floor<days>(s);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(s - day);
  std::string out;
  out.reserve(29);
  out += kDays.substr(weekday(day).c_encoding() * 3, 3);
  out += ", ";
  appendInt(out, static_cast<unsigned>(date.day()), 2);
  out += ' ';
  // Months count from 1: November, 11, starts at offset 30.
  out += kMonths.substr((static_cast<unsigned>(date.month()) - 1) * 3, 3);
  out += ' ';
  appendInt(out, static_cast<int>(date.year()), 4);
  out += ' ';
  appendInt(out, time.hours().count(), 2);
  out += ':';
  appendInt(out, time.minutes().count(), 2);
  out += ':';
  appendInt(out, time.seconds().count(), 2);
  out += " GMT";
  return out;
}
