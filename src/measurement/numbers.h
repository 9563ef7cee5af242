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
// given decimal separator.
std::string formatFloat(long double value, char decimalSeparator);
std::string formatFloat(double value, char decimalSeparator);

// Readers of the value encodings. They return nothing for unreadable text, so callers apply
// their own default.
std::optional<int32_t> parseInt(std::string_view text);
std::optional<bool> parseBool(std::string_view text);
// A value beyond the double range throws FpFault(Overflow); one too small reads as 0.
std::optional<double> parseFloat(std::string_view text, char decimalSeparator);
