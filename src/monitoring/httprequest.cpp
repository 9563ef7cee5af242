#include "monitoring/httprequest.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "measurement/text.h"

namespace {

bool isTchar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTchar(c); });
}

// The printable ASCII a request target may hold.
bool isTarget(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTargetChar);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// "METHOD SP target SP HTTP/d.d"; 0 when it can be served.
int HeadReader::requestLine(std::string_view in, std::string_view line) {
  const auto span = [&](std::string_view part) {
    return Span{static_cast<size_t>(part.data() - in.data()), part.size()};
  };
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return 400;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view rest = line.substr(sp1 + 1);
  const size_t sp2 = rest.find(' ');
  if (sp2 == std::string_view::npos) return 400;
  std::string_view target = rest.substr(0, sp2);
  const std::string_view version = rest.substr(sp2 + 1);
  if (!isToken(method) || !isTarget(target)) return 400;
  m_method = span(method);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) ||
      version[6] != '.' || !digit(version[7]))
    return 400;
  // HTTP/2 with prior knowledge opens with "PRI * HTTP/2.0", which HTTP/1.1 reads as a request
  // for "*" it cannot serve.
  if (version == "HTTP/2.0" && method == "PRI" && target == "*") return 400;
  if (version[5] != '1') return 505;
  m_head.http10 = version[7] == '0';
  if (target == "*") {
    m_head.asterisk = true;
    m_path = span(target);
    return 0;
  }
  if (target[0] != '/') {
    // The absolute form, as a proxy sends it.
    size_t scheme = 0;
    if (target.size() > 7 && sameIgnoringAsciiCase(target.substr(0, 7), "http://")) scheme = 7;
    if (target.size() > 8 && sameIgnoringAsciiCase(target.substr(0, 8), "https://")) scheme = 8;
    if (scheme == 0) return 400;
    target.remove_prefix(scheme);
    const size_t end = target.find_first_of("/?");
    if (end == 0) return 400;  // no authority
    if (end == std::string_view::npos || target[end] == '?') {
      m_rootPath = true;
      return 0;
    }
    target.remove_prefix(end);
  }
  m_path = span(target.substr(0, target.find('?')));
  return 0;
}

// A request line that has not ended yet: wrong already? Only what arrived since the last look
// is checked; a CR is looked at again once its next byte is in.
bool HeadReader::badStart(std::string_view in) {
  size_t p = std::max(m_checked, m_at);
  for (; p < in.size(); ++p) {
    const char c = in[p];
    ++m_examined;
    if (c == '\r') {
      if (p + 1 < in.size()) return true;
      break;
    }
    if (m_part < 2 && c == ' ') {
      ++m_part;
    } else if (m_part == 0 && !isTchar(static_cast<unsigned char>(c))) {
      return true;
    } else if (m_part == 1 && !isTargetChar(c)) {
      return true;
    }
  }
  m_checked = p;
  return false;
}

// One header line; 0 when it can be served.
int HeadReader::line(std::string_view in, std::string_view text) {
  // Folded lines and a space before the colon are refused, as a field name is one token.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !isToken(text.substr(0, colon))) return 400;
  const std::string_view name = text.substr(0, colon);
  const std::string_view value = trimmed(text.substr(colon + 1));
  if (!std::all_of(value.begin(), value.end(), isFieldValueChar)) return 400;
  if (sameIgnoringAsciiCase(name, "host")) {
    ++m_hosts;
  } else if (sameIgnoringAsciiCase(name, "content-length")) {
    uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || value.size() > 18 || value[0] == '-' || value[0] == '+' ||
        error != std::errc() || end != value.data() + value.size() ||
        (m_hasLength && m_head.bodyLength != n))
      return 400;
    m_hasLength = true;
    m_head.bodyLength = n;
  } else if (sameIgnoringAsciiCase(name, "transfer-encoding")) {
    // The last of these headers counts, and in it the last coding.
    m_encoded = true;
    m_chunkedLast = sameIgnoringAsciiCase(trimmed(value.substr(value.rfind(',') + 1)), "chunked");
  } else if (sameIgnoringAsciiCase(name, "connection")) {
    for (std::string_view rest = value; !rest.empty();) {
      const size_t comma = rest.find(',');
      if (sameIgnoringAsciiCase(trimmed(rest.substr(0, comma)), "close")) m_head.close = true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  } else if (sameIgnoringAsciiCase(name, "expect")) {
    m_head.expectContinue = sameIgnoringAsciiCase(value, "100-continue");
  } else if (sameIgnoringAsciiCase(name, "authorization") && !m_hasAuthorization) {
    m_hasAuthorization = true;
    m_authorization = Span{static_cast<size_t>(value.data() - in.data()), value.size()};
  }
  return 0;
}

// The empty line has come: the head as a whole.
Parsed HeadReader::finish(std::string_view in, Head& h) {
  if (m_hosts > 1 || (m_hosts == 0 && !m_head.http10)) {
    m_result.status = 400;
    return m_result;
  }
  if (m_encoded) {
    // Both framings at once, or one HTTP/1.0 does not know, are not to be trusted.
    if (m_hasLength || m_head.http10) {
      m_result.status = 400;
      return m_result;
    }
    if (!m_chunkedLast) {
      m_result.status = 501;
      return m_result;
    }
    m_head.chunked = true;
  }
  m_result.length = m_at;
  h = m_head;
  h.method = in.substr(m_method.at, m_method.size);
  h.path = m_rootPath ? std::string_view("/") : in.substr(m_path.at, m_path.size);
  if (m_hasAuthorization) h.authorization = in.substr(m_authorization.at, m_authorization.size);
  return m_result;
}

Parsed HeadReader::read(std::string_view in, size_t limit, Head& h) {
  if (m_result.length != 0) return finish(in, h);
  h = Head{};
  if (m_result.status != 0) return m_result;
  for (;;) {
    if (m_first) {
      while (m_at < in.size() && (in[m_at] == '\n' || in.substr(m_at, 2) == "\r\n")) {
        const size_t step = in[m_at] == '\r' ? 2 : 1;
        m_at += step;
        m_examined += step;
      }
    }
    // The end of the line is searched for from where the last search stopped.
    const size_t from = std::max(m_at, m_searched);
    const size_t nl = in.find('\n', from);
    m_searched = nl == std::string_view::npos ? in.size() : nl;
    m_examined += m_searched - from;
    if (nl == std::string_view::npos) {
      Parsed r;
      if (in.size() > limit) r.status = 431;
      if (m_first && badStart(in)) r.status = 400;
      m_result.status = r.status;
      return r;
    }
    if (nl + 1 > limit) {
      m_result.status = 431;
      return m_result;
    }
    std::string_view text = in.substr(m_at, nl - m_at);
    m_at = nl + 1;
    m_examined += text.size() + 1;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    int status = 0;
    if (text.find('\r') != std::string_view::npos) {
      status = 400;
    } else if (m_first) {
      m_first = false;
      status = requestLine(in, text);
    } else if (text.empty()) {
      return finish(in, h);
    } else {
      status = line(in, text);
    }
    if (status != 0) {
      m_result.status = status;
      return m_result;
    }
  }
}

Parsed parseHead(std::string_view in, size_t limit, Head& h) {
  return HeadReader().read(in, limit, h);
}
