#include "config/profile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "measurement/text.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the text: its content is [begin, end), its line break [end, next).
struct Line {
  std::size_t begin = 0, end = 0, next = 0;
};

// Walks the lines: CRLF, a lone CR and a lone LF all end a line; the last line needs none.
// The next CR and the next LF are each looked up once and kept, so a file with only one
// kind of break is still scanned in linear time.
class Lines {
 public:
  Lines(std::string_view text, std::size_t pos) : m_text(text), m_pos(pos) {}

  bool next(Line& line) {
    if (m_pos >= m_text.size()) return false;
    line.begin = m_pos;
    std::size_t i = std::min(nextOf('\r', m_cr), nextOf('\n', m_lf));
    line.end = i;
    if (i < m_text.size()) {
      i += (m_text[i] == '\r' && i + 1 < m_text.size() && m_text[i + 1] == '\n') ? 2 : 1;
    }
    line.next = m_pos = i;
    return true;
  }

 private:
  static constexpr std::size_t kUnknown = std::string_view::npos;

  std::size_t nextOf(char c, std::size_t& cached) {
    if (cached == kUnknown || cached < m_pos) {
      const void* hit = std::memchr(m_text.data() + m_pos, c, m_text.size() - m_pos);
      cached = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - m_text.data())
                   : m_text.size();
    }
    return cached;
  }

  std::string_view m_text;
  std::size_t m_pos;
  std::size_t m_cr = kUnknown, m_lf = kUnknown;
};

enum class Kind { Other, Header, Key };

struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;  // section or key name, trimmed
  std::size_t eq = 0;     // offset of '=' in the line (keys only)
};

// Key lines are looked at only where they matter (`keys`), sparing long lines elsewhere.
Parsed parseLine(std::string_view content, bool keys) {
  Parsed p;
  std::size_t first = 0;
  while (first < content.size() && isBlank(content[first])) ++first;
  if (first == content.size() || content[first] == ';') return p;
  if (content[first] == '[') {
    std::string_view s = content.substr(first + 1);
    p.kind = Kind::Header;
    p.name = trim(s.substr(0, s.find(']')));
    return p;
  }
  if (!keys) return p;
  std::size_t eq = content.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = Kind::Key;
  p.name = trim(content.substr(0, eq));
  p.eq = eq;
  return p;
}

std::size_t bodyStart(std::string_view text) {
  return text.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8Length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F. The unassigned 0x98 maps to
// U+0098 so that no byte is lost.
constexpr uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string fromCp1251(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xC0) {
      appendUtf8(out, kCp1251High[c - 0x80]);
    } else {
      appendUtf8(out, 0x0410 + (c - 0xC0));
    }
  }
  return out;
}

std::string decodeValue(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  if (validUtf8(v)) {
    if (v.size() > kProfileValueMax) {
      // Cut on a character boundary so the value stays valid UTF-8.
      std::size_t cut = kProfileValueMax;
      while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
      v = v.substr(0, cut);
    }
    return std::string(v);
  }
  return fromCp1251(v.substr(0, kProfileValueMax));
}

// Appends a section to the end of the text, after a line break if its last line has none.
void appendSection(std::string& text, std::string_view section, std::string_view eol) {
  if (text.size() > bodyStart(text) && text.back() != '\n' && text.back() != '\r') text += eol;
  text += section;
}

// Where the first section `section` lies: from its header's first byte to the next header's
// first byte, or the end.
std::optional<std::pair<std::size_t, std::size_t>> sectionSpan(std::string_view text,
                                                               std::string_view section) {
  std::optional<std::size_t> begin;
  Line line;
  for (Lines lines(text, bodyStart(text)); lines.next(line);) {
    const Parsed p = parseLine(text.substr(line.begin, line.end - line.begin), false);
    if (p.kind != Kind::Header) continue;
    if (begin) return std::make_pair(*begin, line.begin);
    if (sameIgnoringAsciiCase(p.name, section)) begin = line.begin;
  }
  if (begin) return std::make_pair(*begin, text.size());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> profileRead(std::string_view text, std::string_view section,
                                       std::string_view key) {
  bool inSection = false;
  Line line;
  for (Lines lines(text, bodyStart(text)); lines.next(line);) {
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    Parsed p = parseLine(content, inSection);
    if (p.kind == Kind::Header) {
      if (inSection) break;  // only the first section of the name counts
      inSection = sameIgnoringAsciiCase(p.name, section);
    } else if (p.kind == Kind::Key && sameIgnoringAsciiCase(p.name, key)) {
      return decodeValue(trim(content.substr(p.eq + 1)));
    }
  }
  return std::nullopt;
}

bool profileHasSection(std::string_view text, std::string_view section) {
  return sectionSpan(text, section).has_value();
}

void profileWrite(std::string& text, std::string_view section, std::string_view key,
                  std::string_view value) {
  // A line break inside the value would start new lines, i.e. inject keys into the file.
  std::string safe(value);
  for (char& c : safe) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::string eol(lineBreakOf(text));

  std::string_view view(text);
  bool inSection = false;
  bool found = false;
  Line anchor;  // the section's header or its last key line
  Line line;
  for (Lines lines(view, bodyStart(view)); lines.next(line);) {
    Parsed p = parseLine(view.substr(line.begin, line.end - line.begin), inSection);
    if (p.kind == Kind::Header) {
      if (inSection) break;
      inSection = sameIgnoringAsciiCase(p.name, section);
      if (inSection) {
        found = true;
        anchor = line;
      }
    } else if (p.kind == Kind::Key) {
      if (sameIgnoringAsciiCase(p.name, key)) {
        std::size_t at = line.begin + p.eq + 1;
        text.replace(at, line.end - at, safe);
        return;
      }
      anchor = line;
    }
  }

  std::string added = std::string(key) + "=" + safe + eol;
  if (found) {
    if (anchor.next == anchor.end) {
      // The anchor is the last line and has no line break yet.
      text.insert(anchor.end, eol + added);
    } else {
      text.insert(anchor.next, added);
    }
    return;
  }
  appendSection(text, "[" + std::string(section) + "]" + eol + added, eol);
}

void profilePutSection(std::string& text, std::string_view section, std::string_view whole) {
  if (const auto span = sectionSpan(text, section)) {
    text.replace(span->first, span->second - span->first, whole);
    return;
  }
  appendSection(text, whole, lineBreakOf(text));
}
