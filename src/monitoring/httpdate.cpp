#include "monitoring/httpdate.h"

#include <string_view>

std::string httpDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  constexpr std::string_view kDays = "SunMonTueWedThuFriSat";
  constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const sys_seconds s = floor<seconds>(t);
  const sys_days day = floor<days>(s);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(s - day);
  const auto two = [](std::string& out, unsigned n) {
    out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
  };
  std::string out;
  out.reserve(29);
  out += kDays.substr(weekday(day).c_encoding() * 3, 3);
  out += ", ";
  two(out, static_cast<unsigned>(date.day()));
  out += ' ';
  out += kMonths.substr((static_cast<unsigned>(date.month()) - 1) * 3, 3);
  out += ' ';
  const auto y = static_cast<unsigned>(static_cast<int>(date.year()));
  two(out, y / 100);
  two(out, y % 100);
  out += ' ';
  two(out, static_cast<unsigned>(time.hours().count()));
  out += ':';
  two(out, static_cast<unsigned>(time.minutes().count()));
  out += ':';
  two(out, static_cast<unsigned>(time.seconds().count()));
  out += " GMT";
  return out;
}
