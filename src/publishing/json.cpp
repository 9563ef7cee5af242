#include "publishing/json.h"

#include <charconv>
#include <cmath>

#include "measurement/numbers.h"

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 (overlong forms, surrogates
// and code points above U+10FFFF are invalid).
size_t utf8Length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

}  // namespace

JsonWriter::JsonWriter(std::string& out) : m_out(out) { m_out += '{'; }

void JsonWriter::key(std::string_view key) {
  const uint64_t bit = uint64_t{1} << m_depth;
  if (m_hasMember & bit) m_out += ',';
  m_hasMember |= bit;
  quoted(key);
  m_out += ':';
}

void JsonWriter::quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  m_out += '"';
  while (!text.empty()) {
    const size_t n = utf8Length(text);
    if (n == 0) {
      m_out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    if (n > 1) {
      m_out.append(text.substr(0, n));
    } else {
      const char c = text[0];
      switch (c) {
        case '"':
          m_out += "\\\"";
          break;
        case '\\':
          m_out += "\\\\";
          break;
        case '\n':
          m_out += "\\n";
          break;
        case '\t':
          m_out += "\\t";
          break;
        case '\r':
          m_out += "\\r";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            m_out += "\\u00";
            m_out += kHex[c >> 4];
            m_out += kHex[c & 15];
          } else {
            m_out += c;
          }
      }
    }
    text.remove_prefix(n);
  }
  m_out += '"';
}

JsonWriter& JsonWriter::text(std::string_view k, std::string_view value) {
  key(k);
  quoted(value);
  return *this;
}

JsonWriter& JsonWriter::number(std::string_view k, double value) {
  key(k);
  // "-0" would read back as the integer 0.
  if (value == 0 && std::signbit(value))
    m_out += "-0.0";
  else
    m_out += std::isfinite(value) ? shortestText(value, '.') : "null";
  return *this;
}

JsonWriter& JsonWriter::integer(std::string_view k, int64_t value) {
  key(k);
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  m_out.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::flag(std::string_view k, bool value) {
  key(k);
  m_out += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null(std::string_view k) {
  key(k);
  m_out += "null";
  return *this;
}

JsonWriter& JsonWriter::open(std::string_view k) {
  key(k);
  m_out += '{';
  ++m_depth;
  m_hasMember &= ~(uint64_t{1} << m_depth);
  return *this;
}

JsonWriter& JsonWriter::close() {
  m_out += '}';
  --m_depth;
  return *this;
}

void JsonWriter::finish() {
  while (m_depth-- >= 0) m_out += '}';
}
