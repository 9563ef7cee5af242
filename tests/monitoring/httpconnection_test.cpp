#include "monitoring/httpconnection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "monitoring/httpserver.h"

namespace {

using namespace std::chrono_literals;

// "ok" at every path, a megabyte at /big.
class Service : public HttpService {
 public:
  HttpAnswer answer(const Head& request) override {
    HttpAnswer a;
    a.body = request.path == "/big" ? std::string(1 << 20, 'b') : "ok\n";
    return a;
  }
  void answered(int) override {}
  void refused() override { ++refusals; }
  int refusals = 0;
};

// A connection of a server's own on one end of a socket pair, the client on the other.
struct Connected {
  explicit Connected(const HttpLimits& l) : limits(l), budgets(l.answersPerSecond, l.maxAddresses) {
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends);
    client = ends[1];
    connection.open(ends[0], AddressKey{}, HttpClock::now(), context);
  }
  ~Connected() {
    if (connection.fd >= 0) connection.reset();
    ::close(client);
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  // The status lines of what has come, and whether the server has shut its side after them.
  std::vector<std::string> statusLines(bool& shut) const {
    std::string in;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) in.append(buffer, size_t(n));
    shut = n == 0;
    std::vector<std::string> lines;
    for (size_t at = 0; (at = in.find("HTTP/1.", at)) != std::string::npos; ++at)
      if (at == 0 || in[at - 1] == '\n') lines.push_back(in.substr(at, in.find("\r\n", at) - at));
    return lines;
  }

  HttpLimits limits;
  Service service;
  AddressBudgets budgets;
  AnswerDate date;
  HttpClock::time_point nextSweep = HttpConnection::kNever;
  HttpConnectionContext context{limits, service, budgets, date, nextSweep};
  HttpConnection connection;
  int client = -1;
};

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK";

HttpLimits limited(int64_t maxRequestBytes, int answersPerSecond, int64_t maxUnsent = 65536) {
  HttpLimits l;
  l.maxRequestBytes = maxRequestBytes;
  l.answersPerSecond = answersPerSecond;
  l.maxUnsentBytes = maxUnsent;
  return l;
}

// Each chunk arrives and is read before the next; then what the client got.
TEST(HttpConnection, AnswersWhatArrivesInOrderAndClosesWhenItMust) {
  const struct {
    const char* name;
    HttpLimits limits;
    std::vector<std::string> chunks;
    bool lastAnswer;  // a newcomer waits at the cap
    bool peerShuts;   // the client shuts its side after the chunks
    std::vector<std::string> statusLines;
    bool open;  // neither side is to close
    int refusals;
  } rows[] = {
      {"pipelined requests in one read",
       {},
       {kGet + kGet + kGet},
       false,
       false,
       {kOk, kOk, kOk},
       true,
       0},
      {"a request in pieces",
       {},
       {"GET / HT", "TP/1.1\r\nHo", "st: x\r\n\r\n"},
       false,
       false,
       {kOk},
       true,
       0},
      {"a body skipped across reads",
       {},
       {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", "defghij" + kGet},
       false,
       false,
       {kOk, kOk},
       true,
       0},
      {"http10 is the last answer",
       {},
       {"GET / HTTP/1.0\r\n\r\n" + kGet},
       false,
       false,
       {"HTTP/1.0 200 OK"},
       false,
       0},
      {"a body beyond the limit",
       limited(1024, 100),
       {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"},
       false,
       false,
       {"HTTP/1.1 413 Content Too Large"},
       false,
       0},
      {"a head that breaks the rules",
       {},
       {"GET / HTTP/1.1\r\nHost x\r\n\r\n" + kGet},
       false,
       false,
       {"HTTP/1.1 400 Bad Request"},
       false,
       0},
      {"over the address's budget",
       limited(8192, 1),
       {kGet + kGet},
       false,
       false,
       {kOk, "HTTP/1.1 429 Too Many Requests"},
       false,
       0},
      {"told to make room: all that arrived whole, then closed",
       {},
       {kGet + kGet},
       true,
       false,
       {kOk, kOk},
       false,
       0},
      {"told to make room: a request still arriving is waited for",
       {},
       {kGet + "GET /"},
       true,
       false,
       {kOk},
       true,
       0},
      {"the client shuts its side: answered, then closed",
       {},
       {kGet + "GET /"},
       false,
       true,
       {kOk},
       false,
       0},
      {"a client that does not take its answers",
       limited(8192, 100, 4096),
       {"GET /big HTTP/1.1\r\nHost: x\r\n\r\n"},
       false,
       false,
       {kOk},
       false,
       1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Connected c(r.limits);
    c.connection.lastAnswer = r.lastAnswer;
    bool alive = true;
    for (const std::string& chunk : r.chunks) {
      c.send(chunk);
      alive = alive && c.connection.readSome(c.context);
    }
    if (r.peerShuts) {
      ::shutdown(c.client, SHUT_WR);
      alive = alive && c.connection.readSome(c.context);
    }
    bool shut = false;
    EXPECT_EQ(c.statusLines(shut), r.statusLines);
    EXPECT_EQ(alive && !shut && !c.connection.closing, r.open);
    EXPECT_EQ(c.service.refusals, r.refusals);
  }
}

// Idle, a connection may stay the idle time; with a request under way, the request's time from
// its first byte; past that the request is answered 408 and the connection closes.
TEST(HttpConnection, DeadlinesFollowTheRequestUnderWay) {
  HttpLimits limits;
  limits.idleTimeoutMs = 60000;
  limits.requestTimeoutMs = 300;
  Connected c(limits);
  const auto opened = c.connection.opened;
  EXPECT_EQ(c.connection.deadline, opened + 60000ms);
  EXPECT_EQ(c.nextSweep, c.connection.deadline);
  EXPECT_FALSE(c.connection.expired(c.context));  // idle: closed without a word

  c.send("GET / HT");
  ASSERT_TRUE(c.connection.readSome(c.context));
  const auto since = c.connection.since;
  EXPECT_EQ(c.connection.deadline, since + 300ms);
  EXPECT_EQ(c.nextSweep, c.connection.deadline);
  c.send("TP/1.1\r\n");
  ASSERT_TRUE(c.connection.readSome(c.context));
  EXPECT_EQ(c.connection.deadline, since + 300ms);  // from the request's first byte

  ASSERT_TRUE(c.connection.expired(c.context));
  ASSERT_TRUE(c.connection.flush(c.context));
  bool shut = false;
  EXPECT_EQ(c.statusLines(shut), std::vector<std::string>{"HTTP/1.1 408 Request Timeout"});
  EXPECT_TRUE(shut);
  EXPECT_FALSE(c.connection.expired(c.context));  // closing: then closed
}

}  // namespace
