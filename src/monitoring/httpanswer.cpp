/*
 * Builds HTTP/1.x answers as text appended to a caller's buffer, with a Date line whose text is
 * cached by the second.
 */
#include "monitoring/httpanswer.h"

#include "measurement/text.h"
#include "monitoring/httpdate.h"

// The views point to string literals, so they stay valid for good.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

std::string statusBody(int status) { return std::string(reasonPhrase(status)) + '\n'; }

void writeAnswer(std::string& o, int status, bool http10, bool head, std::string_view type,
                 std::string_view body, std::string_view extra, bool close, std::string_view date) {
  o += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  appendInt(o, status);
  o += ' ';
  o += reasonPhrase(status);
  o += "\r\nDate: ";
  o += date;
  o += "\r\nContent-Type: ";
  o += type;
  o += "\r\nContent-Length: ";
  // The length is the body's even for HEAD, where the body itself is left out below.
  appendInt(o, body.size());
  o += "\r\n";
  // `extra` goes in as it is: without its final CRLF the next header or the blank line would run
  // into it.
  o += extra;
  if (close) o += "Connection: close\r\n";
  o += "\r\n";
  if (!head) o += body;
}

// The view points into m_text, so use it before a later call rewrites that.
std::string_view AnswerDate::now() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The empty test makes the first call write the text whatever m_second starts as.
  if (now != m_second || m_text.empty()) {
    m_text = httpDate(now);
    m_second = now;
  }
  return m_text;
}
