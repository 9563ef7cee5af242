#include "monitoring/httpanswer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An answer's bytes, byte for byte: a client frames the next answer by them.
TEST(WriteAnswer, StatusLineHeadersAndBody) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const struct {
    const char* name;
    int status;
    bool http10, head, close;
    std::string_view extra;
    std::string bytes;
  } rows[] = {
      {"ok",
       200,
       false,
       false,
       false,
       {},
       "HTTP/1.1 200 OK\r\nDate: " + date +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\nhi\n"},
      {"head keeps the length and drops the body",
       200,
       false,
       true,
       false,
       {},
       "HTTP/1.1 200 OK\r\nDate: " + date +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\n"},
      {"http10 and the last one",
       404,
       true,
       false,
       true,
       {},
       "HTTP/1.0 404 Not Found\r\nDate: " + date +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n"
           "Connection: close\r\n\r\nhi\n"},
      {"further headers before the close", 429, false, false, true, kRetryAfter,
       "HTTP/1.1 429 Too Many Requests\r\nDate: " + date +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n"
           "Retry-After: 1\r\nConnection: close\r\n\r\nhi\n"},
      {"a status without a phrase of its own",
       418,
       false,
       false,
       false,
       {},
       "HTTP/1.1 418 Error\r\nDate: " + date +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\nhi\n"},
  };
  for (const auto& r : rows) {
    std::string out = "before|";
    writeAnswer(out, r.status, r.http10, r.head, kPlainText, "hi\n", r.extra, r.close, date);
    EXPECT_EQ(out, "before|" + r.bytes) << r.name;
  }
}

TEST(ReasonPhrase, EveryStatusTheServerGives) {
  const struct {
    int status;
    const char* phrase;
  } rows[] = {{200, "OK"},
              {400, "Bad Request"},
              {401, "Unauthorized"},
              {404, "Not Found"},
              {405, "Method Not Allowed"},
              {408, "Request Timeout"},
              {413, "Content Too Large"},
              {429, "Too Many Requests"},
              {431, "Request Header Fields Too Large"},
              {501, "Not Implemented"},
              {503, "Service Unavailable"},
              {505, "HTTP Version Not Supported"}};
  for (const auto& r : rows) EXPECT_EQ(reasonPhrase(r.status), r.phrase) << r.status;
}

}  // namespace
