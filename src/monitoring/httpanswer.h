#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Writing the server's answers: the status line, the headers every answer has, the body.

// The type of the server's own answers (the errors), plain text.
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// What a request is answered with. The server writes the status line in the request's version,
// the length, and no body for HEAD.
struct HttpAnswer {
  int status = 200;
  std::string_view type = kPlainText;
  std::string body;
  // Further header lines, each ending in CRLF.
  std::string_view extra;
  // The last answer on the connection, whatever the request asked.
  bool close = false;
};

// Tells a client that is turned away or over its budget when to come back.
inline constexpr std::string_view kRetryAfter = "Retry-After: 1\r\n";

// The reason phrase of a status the server gives ("Not Found"); "Error" for any other.
std::string_view reasonPhrase(int status);
// The body of an answer that only tells its status: the reason phrase on a line.
std::string statusBody(int status);

// Appends an answer's bytes to `out`: the status line in the request's version (HTTP/1.0 or
// 1.1), the Date `date`, the type and the body's length, `extra`, "Connection: close" when
// `close` makes it the last one, and the body, which a HEAD request's answer leaves out.
void writeAnswer(std::string& out, int status, bool http10, bool head, std::string_view type,
                 std::string_view body, std::string_view extra, bool close, std::string_view date);

// The Date of the answers for now, written again only when the second changes.
class AnswerDate {
 public:
  std::string_view now();

 private:
  std::string m_text;
  std::chrono::sys_seconds m_second{};
};
