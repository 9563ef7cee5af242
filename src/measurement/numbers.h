#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rounding to the nearest 64-bit integer, ties to even. A value whose nearest integer lies
// outside the 64-bit range (or a NaN) throws FpFault(Invalid).
int64_t roundToInt64(long double value);
int64_t roundToInt64(double value);

// The general number format: 15 significant digits (after rounding to 18), no trailing zeros,
// plain notation from 0.0001 up to below 1e15, exponent notation ("1E-5") otherwise, with the
// given decimal separator. NaN and infinities, which the faults keep out of the program, come
// out as "NAN", "INF" and "-INF".
std::string formatFloat(long double value, char decimalSeparator);
std::string formatFloat(double value, char decimalSeparator);

// The shortest text that reads back to the same double (std::to_chars' shortest form, such as
// "23.5", "0.1", "1e+16", "-0"), with `decimalSeparator` in place of the point. For files and
// exports that must keep every bit of a reading, not for the windows.
std::string shortestText(double value, char decimalSeparator = '.');

// The text of a value label: round(t*10)/10, where t*10 is exact in the extended format, the
// rounding is to the nearest 64-bit integer (ties to even, FpFault(Invalid) out of range) and
// the quotient by 10 stays extended for formatFloat.
std::string valueText(double t, char decimalSeparator);

// A finite non-zero value's first 18 significant decimal digits, correctly rounded (ties to
// even): value = ±digits * 10^(exponent - 17), digits in [10^17, 10^18).
struct DecimalDigits {
  bool negative;
  uint64_t digits;
  int exponent;  // of the leading digit
};
DecimalDigits decimalDigits18(long double value);

// Readers of the value encodings. They return nothing for unreadable text, so callers apply
// their own default.
std::optional<int32_t> parseInt(std::string_view text);
std::optional<bool> parseBool(std::string_view text);
// A value beyond the double range throws FpFault(Overflow); one too small reads as 0.
std::optional<double> parseFloat(std::string_view text, char decimalSeparator);
