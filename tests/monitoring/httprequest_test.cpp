#include "monitoring/httprequest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// What the reader makes of a request's bytes.
struct Outcome {
  int status = 0;        // the status a fault is answered with; 0 when there is none (yet)
  bool complete = true;  // with no fault: the head is whole, or still arriving
  std::string_view method = "GET";
  std::string_view path = "/metrics";
  bool asterisk = false;
  bool http10 = false;
  bool close = false;
  bool chunked = false;
  bool expectContinue = false;
  uint64_t bodyLength = 0;
  std::string_view authorization = "";
};

struct Row {
  const char* name;
  std::string head;  // the bytes up to the head's end (or all of them, for a fault)
  Outcome want;
  std::string after = {};  // bytes that follow the head: its body, the next request
  size_t limit = 8192;
};

const Outcome kArriving{.complete = false};
const Outcome k400{.status = 400};

std::string filled(std::string start, size_t size, const std::string& end) {
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

// A head of many short lines, and one of a request line near the cap, for trickling.
std::string shortLines() {
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
  while (head.size() < 8192 - 5) head += "a:\n";
  return head + "\r\n";
}
const std::string kLongPath = "/" + std::string(8100, 'p');

std::vector<Row> rows() {
  const std::string host = "Host: x\r\n";
  return {
      // Served.
      {"get", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", {}, "GET / HTTP/1.1\r\n"},
      {"head_of_the_landing_page",
       "HEAD / HTTP/1.1\r\n" + host + "\r\n",
       {.method = "HEAD", .path = "/"}},
      {"authorization_the_first_trimmed",
       "GET /metrics HTTP/1.1\r\n" + host +
           "Authorization:  Basic YTpi \r\nauthorization: Basic other\r\n\r\n",
       {.authorization = "Basic YTpi"}},
      {"query_left_out", "GET /metrics?zader=1&x HTTP/1.1\r\n" + host + "\r\n", {}},
      {"any_token_is_a_method", "BREW /metrics HTTP/1.1\r\n" + host + "\r\n", {.method = "BREW"}},
      {"http10_needs_no_host", "GET /metrics HTTP/1.0\r\n\r\n", {.http10 = true}},
      {"http10_keep_alive",
       "HEAD /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {.method = "HEAD", .http10 = true}},
      {"http12_read_as_http11", "GET /metrics HTTP/1.2\r\n" + host + "\r\n", {}},
      {"connection_close",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       {.close = true}},
      {"close_in_a_list_in_any_case",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nconnection:keep-alive ,\tCLOSE \r\n\r\n",
       {.close = true}},
      {"websocket_upgrade_ignored",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       {}},
      {"h2c_upgrade_ignored",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, HTTP2-Settings\r\n"
       "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n",
       {}},
      {"bare_line_feeds", "GET /metrics HTTP/1.1\nHost: x\n\n", {}},
      {"empty_lines_before_the_request", "\r\n\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", {}},
      {"absolute_form_as_a_proxy_sends_it",
       "GET http://127.0.0.1:9435/metrics?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9435\r\n\r\n",
       {}},
      {"absolute_form_without_a_path",
       "GET HTTPS://example.org?x=1 HTTP/1.1\r\n" + host + "\r\n",
       {.path = "/"}},
      {"options_asterisk",
       "OPTIONS * HTTP/1.1\r\n" + host + "\r\n",
       {.method = "OPTIONS", .path = "*", .asterisk = true}},
      {"field_names_in_any_case",
       "POST / HTTP/1.1\r\nhOST: x\r\ncontent-LENGTH:  12\t\r\n\r\n",
       {.method = "POST", .path = "/", .bodyLength = 12},
       "zader=1\nname"},
      {"same_content_length_twice",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
       {.method = "POST", .bodyLength = 3},
       "abc"},
      {"chunked",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       {.method = "POST", .chunked = true},
       "3\r\nabc\r\n0\r\n\r\n"},
      {"expect_continue",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n",
       {.method = "POST", .expectContinue = true, .bodyLength = 5}},
      {"tab_and_obs_text_in_a_value",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: a\tb\xc3\xa9\r\n\r\n",
       {}},
      // Trickled a byte at a time, each read goes on from where the last one stopped.
      {"head_of_8_kib_in_3_byte_lines", shortLines(), {.path = "/"}},
      {"request_line_of_8_kib",
       "GET " + kLongPath + " HTTP/1.1\r\n" + host + "\r\n",
       {.path = kLongPath}},

      // Still arriving.
      {"nothing", "", kArriving},
      {"only_an_empty_line", "\r\n", kArriving},
      {"request_line_halfway", "GET /metr", kArriving},
      {"request_line_up_to_its_cr", "GET /metrics HTTP/1.1\r", kArriving},
      {"header_halfway", "GET /metrics HTTP/1.1\r\nHo", kArriving},
      {"no_empty_line_yet", "GET /metrics HTTP/1.1\r\nHost: x\r\n", kArriving},

      // Faults.
      {"http09_without_version", "GET /metrics\r\n\r\n", k400},
      {"version_in_lower_case", "GET /metrics http/1.1\r\n" + host + "\r\n", k400},
      {"version_of_two_digits", "GET /metrics HTTP/1.10\r\n" + host + "\r\n", k400},
      {"garbage", "hello there\r\n\r\n", k400},
      {"tls_handshake_without_a_line_end", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, k400},
      {"binary_in_the_target_before_the_line_ends", "GET /metr\xc3\xa9s HTTP/1.1", k400},
      {"space_in_the_method", "G T /metrics HTTP/1.1\r\n" + host + "\r\n", k400},
      {"no_method", " /metrics HTTP/1.1\r\n" + host + "\r\n", k400},
      {"no_target", "GET  HTTP/1.1\r\n" + host + "\r\n", k400},
      {"relative_target", "GET metrics HTTP/1.1\r\n" + host + "\r\n", k400},
      {"absolute_form_without_authority", "GET http:///metrics HTTP/1.1\r\n" + host + "\r\n", k400},
      {"other_scheme", "GET ftp://x/metrics HTTP/1.1\r\n" + host + "\r\n", k400},
      {"bare_cr_in_the_request_line", "GET /metrics\rHTTP/1.1", k400},
      {"http2_prior_knowledge", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", k400},
      {"http2_request_line", "GET /metrics HTTP/2.0\r\n" + host + "\r\n", {.status = 505}},
      {"http3_request_line", "GET /metrics HTTP/3.0\r\n" + host + "\r\n", {.status = 505}},
      {"http09_request_line", "GET /metrics HTTP/0.9\r\n\r\n", {.status = 505}},
      {"header_without_colon", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Broken\r\n\r\n", k400},
      {"space_before_colon", "GET /metrics HTTP/1.1\r\nHost : x\r\n\r\n", k400},
      {"empty_field_name", "GET /metrics HTTP/1.1\r\nHost: x\r\n: 1\r\n\r\n", k400},
      {"folded_header", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n", k400},
      {"nul_in_a_value", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, k400},
      {"del_in_a_value", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: a\x7f\r\n\r\n", k400},
      {"bare_cr_in_a_line", "GET /metrics HTTP/1.1\r\nHost: x\rX-A: 1\r\n\r\n", k400},
      {"no_host_in_http11", "GET /metrics HTTP/1.1\r\n\r\n", k400},
      {"two_hosts", "GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", k400},
      {"two_different_content_lengths",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       k400},
      {"negative_content_length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", k400},
      {"signed_content_length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +1\r\n\r\n", k400},
      {"empty_content_length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", k400},
      {"content_length_list", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1, 1\r\n\r\n", k400},
      {"content_length_of_19_digits",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000000000\r\n\r\n", k400},
      {"unknown_transfer_coding",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       {.status = 501}},
      {"chunked_not_last",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       {.status = 501}},
      {"chunked_and_content_length",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
       k400},
      {"transfer_coding_in_http10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", k400},

      // The size cap on the request line and the headers (here 1024 bytes).
      {"head_at_the_cap",
       filled("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Filler: ", 1024, "\r\n\r\n"),
       {},
       "GET /metrics HTTP/1.1\r\n" + std::string(2000, 'a'),
       1024},
      {"head_a_byte_beyond_the_cap",
       filled("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Filler: ", 1025, "\r\n\r\n"),
       {.status = 431},
       {},
       1024},
      {"request_line_that_ends_beyond_the_cap",
       filled("GET /", 1025, " HTTP/1.1\r\n"),
       {.status = 431},
       {},
       1024},
      {"unfinished_up_to_the_cap",
       filled("GET /metrics HTTP/1.1\r\nX-Filler: ", 1024, ""),
       kArriving,
       {},
       1024},
      {"headers_that_never_end",
       filled("GET /metrics HTTP/1.1\r\nX-Filler: ", 3000, ""),
       {.status = 431},
       {},
       1024},
      {"request_line_that_never_ends", filled("GET /", 3000, ""), {.status = 431}, {}, 1024},
  };
}

// A row shows as its name in a failure.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HttpRequestTest : public testing::TestWithParam<Row> {};

// Every byte of a request may be the last one that has arrived: one reader is given every
// prefix of the bytes, as the connection's buffer grows, and only the whole head is served. It
// says what a reader of that prefix alone says, and in all it looks at each byte a few times,
// not once for every read.
TEST_P(HttpRequestTest, ReadsTheHeadAsItArrives) {
  const Row& row = GetParam();
  const Outcome& want = row.want;
  const std::string bytes = row.head + row.after;
  HeadReader reader;
  Head h, alone;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE("after " + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes");
    const std::string_view in = std::string_view(bytes).substr(0, n);
    const Parsed p = reader.read(in, row.limit, h);
    const Parsed fresh = parseHead(in, row.limit, alone);
    ASSERT_EQ(p.status, fresh.status);
    ASSERT_EQ(p.length, fresh.length);
    const bool whole = n >= row.head.size();
    if (want.status != 0) {
      // A fault is never read as a request, nor as another fault.
      ASSERT_EQ(p.length, 0u);
      ASSERT_TRUE(p.status == 0 || p.status == want.status) << p.status;
      if (whole) {
        ASSERT_EQ(p.status, want.status);
      }
    } else if (!whole || !want.complete) {
      ASSERT_EQ(p.status, 0);
      ASSERT_EQ(p.length, 0u);
    } else {
      // The head is served as soon as its empty line is in, whatever follows it.
      ASSERT_EQ(p.status, 0);
      ASSERT_EQ(p.length, row.head.size());
      EXPECT_EQ(h.method, want.method);
      EXPECT_EQ(h.path, want.path);
      EXPECT_EQ(h.asterisk, want.asterisk);
      EXPECT_EQ(h.http10, want.http10);
      EXPECT_EQ(h.close, want.close);
      EXPECT_EQ(h.chunked, want.chunked);
      EXPECT_EQ(h.expectContinue, want.expectContinue);
      EXPECT_EQ(h.bodyLength, want.bodyLength);
      EXPECT_EQ(h.authorization, want.authorization);
      EXPECT_EQ(h.method, alone.method);
      EXPECT_EQ(h.path, alone.path);
      if (HasFailure()) return;
    }
  }
  EXPECT_LE(reader.examined(), 3 * bytes.size() + 8) << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpRequestTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// The head is read afresh each time: nothing of the previous request stays.
TEST(HttpRequest, ForgetsThePreviousHead) {
  Head h;
  const std::string first =
      "POST /x HTTP/1.0\r\nConnection: close\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(parseHead(first, 8192, h).length, first.size());
  ASSERT_TRUE(h.close && h.http10 && h.expectContinue);
  const std::string second = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(parseHead(second, 8192, h).length, second.size());
  EXPECT_EQ(h.method, "GET");
  EXPECT_FALSE(h.close || h.http10 || h.expectContinue || h.chunked || h.asterisk);
  EXPECT_EQ(h.bodyLength, 0u);
}

}  // namespace
