#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The endpoint's HTTP/1.x request reader: strict about what it accepts, free of sockets, so it
// is tested and fuzzed on its own.

// What a request target may hold: printable ASCII.
constexpr bool isTargetChar(char c) { return c > 0x20 && c < 0x7f; }
// What a header's value may hold: anything but control characters other than the tab.
constexpr bool isFieldValueChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x20 || u == '\t') && u != 0x7f;
}

// What the endpoint needs of a request's head. The views point into the connection's buffer.
struct Head {
  std::string_view method;
  std::string_view path;  // without the query
  bool asterisk = false;  // the target was "*"
  bool http10 = false;
  bool close = false;  // "Connection: close"
  uint64_t bodyLength = 0;
  bool chunked = false;
  bool expectContinue = false;
  // The first Authorization header's value; empty without one.
  std::string_view authorization;
};

// The head at the start of a buffer: its length once complete (the empty line included), or
// the status of the answer for one that cannot be served.
struct Parsed {
  size_t length = 0;
  int status = 0;
};

// Reads the head at the start of a connection's buffer as the buffer grows. What it has read
// stays read: a head trickled in a few bytes at a time is looked at once in all, not again from
// its start on every read. Lines end in CRLF or LF; empty lines before the request line are
// skipped. A fault is answered as soon as its line is complete (a request line as soon as it
// cannot become one); once complete or at fault, the reader says the same again.
class HeadReader {
 public:
  // Reads on in `in`: the bytes given last time and what has arrived since.
  Parsed read(std::string_view in, size_t limit, Head& h);
  // For the next request, once the last one's bytes have left the buffer.
  void reset() { *this = HeadReader(); }
  // The bytes looked at so far: the reader's work.
  size_t examined() const { return m_examined; }

 private:
  // Where a view of the buffer lies in it: the buffer may move as it grows.
  struct Span {
    size_t at = 0;
    size_t size = 0;
  };

  int line(std::string_view in, std::string_view text);
  int requestLine(std::string_view in, std::string_view text);
  bool badStart(std::string_view in);
  Parsed finish(std::string_view in, Head& h);

  Parsed m_result;
  Head m_head;  // its flags; the views are kept as spans
  Span m_method;
  Span m_path;
  Span m_authorization;
  bool m_hasAuthorization = false;
  bool m_rootPath = false;  // an absolute target without a path: "/"
  size_t m_at = 0;          // the first line not yet read
  size_t m_searched = 0;    // how far that line has been searched for its end
  bool m_first = true;      // the request line is still to come
  // How far a request line still arriving has been checked, and in which of its parts.
  size_t m_checked = 0;
  int m_part = 0;  // 0 the method, 1 the target, 2 the version
  int m_hosts = 0;
  bool m_hasLength = false;
  bool m_encoded = false;  // Transfer-Encoding was given
  bool m_chunkedLast = false;
  size_t m_examined = 0;
};

// The head at the start of `in`, read at once.
Parsed parseHead(std::string_view in, size_t limit, Head& h);
