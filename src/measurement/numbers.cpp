#include "measurement/numbers.h"

#include <array>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>

#include "measurement/fpfault.h"
#include "measurement/text.h"

namespace {

// An unsigned integer big enough for any extended value scaled by a power of ten during digit
// generation (about 16,600 bits at the ends of the extended range).
class BigUint {
 public:
  explicit BigUint(uint64_t v) {
    m_words[0] = static_cast<uint32_t>(v);
    m_words[1] = static_cast<uint32_t>(v >> 32);
    m_size = m_words[1] != 0 ? 2 : (m_words[0] != 0 ? 1 : 0);
  }

  // Only the words in use are copied; the rest of the buffer is never read.
  BigUint(const BigUint& other) : m_size(other.m_size) { copyWords(other); }
  BigUint& operator=(const BigUint& other) {
    m_size = other.m_size;
    copyWords(other);
    return *this;
  }

  void mulSmall(uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < m_size; ++i) {
      uint64_t p = uint64_t{m_words[i]} * factor + carry;
      m_words[i] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    if (carry != 0) m_words[m_size++] = static_cast<uint32_t>(carry);
  }

  void mulPow10(int n) {
    static constexpr uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};
    for (; n >= 9; n -= 9) mulSmall(kPow10[9]);
    if (n > 0) mulSmall(kPow10[n]);
  }

  void shiftLeft(int bits) {
    if (m_size == 0 || bits == 0) return;
    const int words = bits / 32;
    const int rest = bits % 32;
    if (rest != 0) {
      uint32_t carry = 0;
      for (int i = 0; i < m_size; ++i) {
        uint32_t w = m_words[i];
        m_words[i] = (w << rest) | carry;
        carry = w >> (32 - rest);
      }
      if (carry != 0) m_words[m_size++] = carry;
    }
    if (words != 0) {
      std::memmove(&m_words[words], &m_words[0], sizeof(uint32_t) * m_size);
      std::memset(&m_words[0], 0, sizeof(uint32_t) * words);
      m_size += words;
    }
  }

  // *this -= other; requires *this >= other.
  void subtract(const BigUint& other) {
    int64_t borrow = 0;
    for (int i = 0; i < m_size; ++i) {
      int64_t d = int64_t{m_words[i]} - (i < other.m_size ? other.m_words[i] : 0) - borrow;
      borrow = d < 0 ? 1 : 0;
      m_words[i] = static_cast<uint32_t>(d + (borrow << 32));
    }
    while (m_size > 0 && m_words[m_size - 1] == 0) --m_size;
  }

  friend int compare(const BigUint& a, const BigUint& b) {
    if (a.m_size != b.m_size) return a.m_size < b.m_size ? -1 : 1;
    for (int i = a.m_size - 1; i >= 0; --i) {
      if (a.m_words[i] != b.m_words[i]) return a.m_words[i] < b.m_words[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void copyWords(const BigUint& other) {
    std::memcpy(m_words.data(), other.m_words.data(), sizeof(uint32_t) * m_size);
  }

  std::array<uint32_t, 560> m_words;  // little-endian; words from m_size on are unused
  int m_size = 0;
};

constexpr uint64_t kTen15 = 1000000000000000ULL;
constexpr uint64_t kTen17 = 100000000000000000ULL;
constexpr uint64_t kTen18 = 1000000000000000000ULL;

bool isBlank(char c) { return c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Both readers start alike: optional leading blanks, then an optional + or - sign. Moves `i`
// past them and tells whether the sign was a minus.
bool skipBlanksAndSign(std::string_view text, size_t& i) {
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return text[i++] == '-';
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int64_t roundToInt64(long double value) {
  // The processor's own conversion (round to nearest, ties to even) reports an out-of-range
  // or NaN operand as an invalid operation.
  std::feclearexcept(FE_INVALID);
  volatile long double in = value;
  volatile long long out = std::llrintl(in);
  if (std::fetestexcept(FE_INVALID)) throw FpFault(FpFaultKind::Invalid);
  return out;
}

int64_t roundToInt64(double value) { return roundToInt64(static_cast<long double>(value)); }

DecimalDigits decimalDigits18(long double value) {
  DecimalDigits result{std::signbit(value), 0, 0};
  int binExp = 0;
  const long double fraction = std::frexp(std::fabs(value), &binExp);  // in [0.5, 1)
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  const int e = binExp - 64;  // |value| = mantissa * 2^e exactly

  BigUint num(mantissa);
  BigUint den(1);
  if (e >= 0) {
    num.shiftLeft(e);
  } else {
    den.shiftLeft(-e);
  }
  // floor((binExp - 1) * log10(2)), at most one off; corrected below.
  int k = static_cast<int>((int64_t{binExp - 1} * 1292913986LL) >> 32);
  if (k >= 0) {
    den.mulPow10(k);
  } else {
    num.mulPow10(-k);
  }
  BigUint tenDen = den;
  tenDen.mulSmall(10);
  while (compare(num, tenDen) >= 0) {
    den = tenDen;
    tenDen.mulSmall(10);
    ++k;
  }
  while (compare(num, den) < 0) {
    num.mulSmall(10);
    --k;
  }
  // Now 1 <= num/den < 10: one digit per step.
  uint64_t digits = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t d = 0;
    while (compare(num, den) >= 0) {
      num.subtract(den);
      ++d;
    }
    digits = digits * 10 + d;
    if (i < 17) num.mulSmall(10);
  }
  num.shiftLeft(1);
  const int c = compare(num, den);
  if (c > 0 || (c == 0 && (digits & 1) != 0)) {
    if (++digits == kTen18) {
      digits = kTen17;
      ++k;
    }
  }
  result.digits = digits;
  result.exponent = k;
  return result;
}

std::string formatFloat(long double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  DecimalDigits d18 = decimalDigits18(value);
  // Cut the 18 digits to 15; a 16th digit of 5 or more rounds up (a second rounding on
  // purpose: ...4996 becomes ...500 first and then rounds up).
  uint64_t digits = d18.digits / 1000;
  int exponent = d18.exponent;
  if (d18.digits % 1000 >= 500 && ++digits == kTen15) {
    digits /= 10;
    ++exponent;
  }
  char buf[16];
  char* end = std::to_chars(buf, buf + sizeof buf, digits).ptr;
  while (end > buf + 1 && end[-1] == '0') --end;
  const std::string_view sig(buf, end - buf);

  std::string out;
  if (d18.negative) out += '-';
  if (exponent >= -4 && exponent < 15) {
    if (exponent < 0) {
      out += '0';
      out += decimalSeparator;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += sig;
    } else {
      const size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (sig.size() <= intDigits) {
        out += sig;
        out.append(intDigits - sig.size(), '0');
      } else {
        out += sig.substr(0, intDigits);
        out += decimalSeparator;
        out += sig.substr(intDigits);
      }
    }
  } else {
    out += sig[0];
    if (sig.size() > 1) {
      out += decimalSeparator;
      out += sig.substr(1);
    }
    out += 'E';
    if (exponent < 0) out += '-';
    appendInt(out, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent));
  }
  return out;
}

std::string shortestText(double value, char decimalSeparator) {
  std::string out;
  appendShortest(out, value, decimalSeparator);
  return out;
}

std::string formatFloat(double value, char decimalSeparator) {
  return formatFloat(static_cast<long double>(value), decimalSeparator);
}

std::string valueText(double t, char decimalSeparator) {
  // t*10 needs at most 57 bits of mantissa, so the extended product is exact.
  volatile long double tenfold = static_cast<long double>(t) * 10.0L;
  const int64_t tenths = roundToInt64(static_cast<long double>(tenfold));
  volatile long double quotient = static_cast<long double>(tenths) / 10.0L;
  return formatFloat(static_cast<long double>(quotient), decimalSeparator);
}

std::optional<int32_t> parseInt(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  const bool negative = skipBlanksAndSign(text, i);
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return std::nullopt;

  if (hex) {
    uint32_t pattern = 0;
    int significant = 0;
    for (; i < n; ++i) {
      const int v = hexValue(text[i]);
      if (v < 0) return std::nullopt;
      if (pattern == 0 && v == 0) continue;  // leading zeros do not count
      if (++significant > 8) return std::nullopt;
      pattern = (pattern << 4) | static_cast<uint32_t>(v);
    }
    // A 32-bit two's-complement pattern, negated after a minus sign (wrapping like the
    // processor's 32-bit negation).
    return static_cast<int32_t>(negative ? 0u - pattern : pattern);
  }

  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<int32_t>(negative ? 0 - magnitude : magnitude);
}

std::optional<bool> parseBool(std::string_view text) {
  const std::optional<int32_t> v = parseInt(text);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<double> parseFloat(std::string_view text, char decimalSeparator) {
  const size_t n = text.size();
  size_t i = 0;
  const bool negative = skipBlanksAndSign(text, i);
  // The significant digits without leading zeros, and the power of ten of the last one.
  std::string digits;
  int64_t scale = 0;
  bool anyDigit = false;
  bool separator = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (isDigit(c)) {
      anyDigit = true;
      if (!digits.empty() || c != '0') digits += c;
      if (separator) --scale;
    } else if (c == decimalSeparator && !separator) {
      separator = true;
    } else {
      break;
    }
  }
  if (!anyDigit && !separator) return std::nullopt;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      expNegative = text[i] == '-';
      ++i;
    }
    if (i == n || !isDigit(text[i])) return std::nullopt;
    int64_t exponent = 0;
    for (; i < n && isDigit(text[i]); ++i) {
      // Saturate: anything this far out is beyond either end of the double range.
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
    }
    scale += expNegative ? -exponent : exponent;
  }
  while (i < n && isBlank(text[i])) ++i;
  if (i != n) return std::nullopt;

  const double zero = negative ? -0.0 : 0.0;
  if (digits.empty()) return zero;
  // Power of ten of the leading digit: far outside the double range it decides alone.
  const int64_t leading = scale + static_cast<int64_t>(digits.size()) - 1;
  if (leading > 400) throw FpFault(FpFaultKind::Overflow);
  if (leading < -400) return zero;

  std::string normal = digits;
  normal += 'e';
  char expBuf[24];
  normal.append(expBuf, std::to_chars(expBuf, expBuf + sizeof expBuf, scale).ptr);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value,
                                         std::chars_format::scientific);
  if (ec == std::errc::result_out_of_range) {
    if (leading > 0) throw FpFault(FpFaultKind::Overflow);
    return zero;
  }
  if (ec != std::errc{} || ptr != normal.data() + normal.size()) return std::nullopt;
  if (std::isinf(value)) throw FpFault(FpFaultKind::Overflow);
  return negative ? -value : value;
}
