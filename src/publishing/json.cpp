/*
 * Builds a JSON object by appending straight to the caller's string, which must outlive the writer
 * because only a reference is kept. The value methods and open() go through key(), which writes
 * the comma and the name. Nesting is a depth plus one bit per depth, so the caller pairs open()
 * with close() and calls finish() once, last.
 */
#include "publishing/json.h"

#include <charconv>
#include <cmath>

#include "measurement/text.h"

JsonWriter::JsonWriter(std::string& out) : m_out(out) { m_out += '{'; }

void JsonWriter::key(std::string_view key) {
  // At depth 1 the mask is 2: the first member there finds the bit clear and writes no comma, the
  // second finds it set.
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
      // Only one byte is dropped, so valid text right after a bad byte is kept.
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
  else if (!std::isfinite(value))
    m_out += "null";
  else
    appendShortest(m_out, value, '.');
  return *this;
}

JsonWriter& JsonWriter::integer(std::string_view k, int64_t value) {
  key(k);
  appendInt(m_out, value);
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
  // An earlier object at this depth may have left its bit set, and the first member here would
  // then start with a comma.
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
