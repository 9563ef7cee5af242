#include "monitoring/httpserver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "monitoring/http_churn.h"
#include "monitoring/httpdate.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Serves "ok" at every path, and 16 KiB at /big.
class Service : public HttpService {
 public:
  HttpAnswer answer(const Head& request) override {
    HttpAnswer a;
    a.body = request.path == "/big" ? std::string(16384, 'b') : "ok\n";
    return a;
  }
  void answered(int) override {}
  void refused() override { ++refusals; }
  std::atomic<int> refusals{0};
};

// A server of that service on a free loopback port.
struct Served {
  explicit Served(const HttpLimits& limits) : server(limits, service) {
    open = server.open(IpAddress::loopback(), 0);
    port = server.port();
  }
  Service service;
  HttpServer server;
  bool open = false;
  uint16_t port = 0;
};

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

struct Response {
  int status = 0;                              // 0: none came in time
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Reads one response's head from a blocking socket; its body is left unread.
Response readHead(int fd) {
  Response r;
  std::string in;
  char c;
  while (in.size() < 65536 && in.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return r;
    in += c;
  }
  if (in.rfind("HTTP/1.", 0) != 0 || in.size() < 12) return r;
  r.status = std::atoi(in.c_str() + 9);
  for (size_t at = in.find("\r\n"); at + 4 < in.size();) {
    const size_t next = in.find("\r\n", at + 2);
    const std::string line = in.substr(at + 2, next - at - 2);
    std::string name = line.substr(0, line.find(':'));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers[name] = line.substr(std::min(line.size(), name.size() + 2));
    at = next;
  }
  return r;
}

// A scrape from `from` on a connection of its own, answered within `within` or not at all.
Response scrape(uint16_t port, const char* from = "127.0.0.2",
                std::chrono::milliseconds within = 1000ms) {
  const int fd = loopbackConnect(port, from, static_cast<int>(within.count()));
  if (fd < 0) return {};
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const auto start = Clock::now();
  Response r;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
    r = readHead(fd);
  ::close(fd);
  if (Clock::now() - start > within) r.status = 0;
  return r;
}

std::vector<std::string> addresses(int count) {
  std::vector<std::string> from;
  for (int i = 0; i < count; ++i) from.push_back(loopbackAddress(i));
  return from;
}

// An attack that goes on while another address scrapes, and what that address must get.
struct Attack {
  const char* name;
  HttpLimits limits;
  // Runs on a thread of its own until told to stop.
  std::function<void(uint16_t port, const std::atomic<bool>& stop)> run;
  // The attack holds what it can once this many connections are open, and a while after.
  int holding;
  std::chrono::milliseconds settle;
  int scrapes;
  std::chrono::milliseconds every;
  int answeredAtLeast;
};

HttpLimits withTable(int addresses, int perSecond) {
  HttpLimits l;
  l.maxAddresses = addresses;
  l.answersPerSecond = perSecond;
  return l;
}

HttpLimits withUnsent(int64_t bytes) {
  HttpLimits l;
  l.maxUnsentBytes = bytes;
  return l;
}

std::vector<Attack> attacks() {
  return {
      // Every connection with a request under way and one begun after each answer, all from
      // 127.0.0.1: the address holds only its share of the slots.
      {"slot_holders_from_one_address",
       {},
       [](uint16_t port, const std::atomic<bool>& stop) {
         httpSlotHolders(port, 100, {"127.0.0.1"}, 9s, stop);
       },
       10,
       0ms,
       4,
       250ms,
       4},
      // The same from ten addresses, each within its share: the cap is full of unfinished
      // requests, and the oldest gives way to a newcomer.
      {"slot_holders_from_ten_addresses",
       {},
       [](uint16_t port, const std::atomic<bool>& stop) {
         httpSlotHolders(port, 100, addresses(10), 9s, stop);
       },
       100,
       0ms,
       4,
       250ms,
       4},
      // Clients that ask for more than they read (within their budgets) fill the cap with
      // answers that wait; the one that has waited longest gives way.
      {"answers_left_unread_from_twenty_addresses", withUnsent(1 << 22),
       [](uint16_t port, const std::atomic<bool>& stop) {
         httpNonReaders(port, 100, addresses(20), "GET /big HTTP/1.1\r\nHost: x\r\n\r\n", 16, stop);
       },
       100, 0ms, 4, 250ms, 4},
      // More busy clients than the cap, each asking again as soon as it is answered and all
      // within their budgets: they take turns with the newcomers, one answer each at a time.
      {"busy_clients_beyond_the_cap", withTable(1024, 1000000),
       [](uint16_t port, const std::atomic<bool>& stop) {
         httpChurn(port, 150, stop, addresses(150));
       },
       100, 0ms, 4, 250ms, 4},
      // Floods from four times as many addresses as the table keeps: the newcomers past it are
      // spread over many budgets, so the scraper's is not one a flooder spends.
      {"flooders_from_more_addresses_than_the_table", withTable(8, 20),
       [](uint16_t port, const std::atomic<bool>& stop) {
         httpChurn(port, 64, stop, addresses(32));
       },
       1, 300ms, 20, 100ms, 19},
  };
}

void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

class HttpServerAttackTest : public testing::TestWithParam<Attack> {};

TEST_P(HttpServerAttackTest, AnotherAddressIsAnsweredWithinASecond) {
  const Attack& attack = GetParam();
  Served served(attack.limits);
  ASSERT_TRUE(served.open);
  HttpServer& server = served.server;
  std::atomic<bool> stop{false};
  std::thread attacker([&] { attack.run(server.port(), stop); });
  const auto deadline = Clock::now() + 5s;
  while (server.connections() < attack.holding && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const bool inPlace = server.connections() >= attack.holding;
  std::this_thread::sleep_for(attack.settle);
  int answered = 0;
  std::vector<int> statuses;
  for (int i = 0; i < attack.scrapes; ++i) {
    const auto next = Clock::now() + attack.every;
    statuses.push_back(scrape(server.port()).status);
    answered += statuses.back() == 200;
    std::this_thread::sleep_until(next);
  }
  stop = true;
  attacker.join();
  ASSERT_TRUE(inPlace);
  EXPECT_GE(answered, attack.answeredAtLeast) << testing::PrintToString(statuses);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HttpServerAttackTest, testing::ValuesIn(attacks()),
                         [](const testing::TestParamInfo<Attack>& info) {
                           return info.param.name;
                         });

// One connection from `from` that sends `bytes` and reads the head of the answer.
Response ask(uint16_t port, const std::string& bytes, const char* from = "127.0.0.1") {
  const int fd = loopbackConnect(port, from, 3000);
  if (fd < 0) return {};
  Response r;
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()))
    r = readHead(fd);
  ::close(fd);
  return r;
}

// `count` connections from `from`, each with a request under way, once the server has them.
std::vector<int> holdRequests(Served& served, const char* from, int count) {
  std::vector<int> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(loopbackConnect(served.port, from, 3000));
    ::send(held.back(), kGet.data(), 10, MSG_NOSIGNAL);
  }
  while (served.server.connections() < count) std::this_thread::sleep_for(5ms);
  return held;
}

// Beyond its share of the cap an address is told to come back, unless one of its own
// connections is silent and gives way; other addresses are served all along.
TEST(HttpServer, AnAddressBeyondItsShareIsToldToComeBack) {
  HttpLimits limits;
  limits.maxConnectionsPerAddress = 3;
  limits.giveWayMs = 100;
  Served served(limits);
  ASSERT_TRUE(served.open);
  const uint16_t port = served.port;

  // Three requests under way from 127.0.0.1: a fourth is refused, theirs are answered.
  const std::vector<int> held = holdRequests(served, "127.0.0.1", 3);
  std::this_thread::sleep_for(150ms);
  const Response refused = ask(port, kGet);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");
  EXPECT_EQ(refused.header("connection"), "close");
  EXPECT_EQ(ask(port, kGet, "127.0.0.2").status, 200);
  for (int fd : held) {
    ::send(fd, kGet.data() + 10, kGet.size() - 10, MSG_NOSIGNAL);
    EXPECT_EQ(readHead(fd).status, 200);
  }
  EXPECT_EQ(served.service.refusals, 1);

  // Now silent between requests: the newcomer takes the place of the one silent longest.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(ask(port, kGet).status, 200);
  // Closed, as an idle connection may be: what is left of its answer, then the end.
  char rest[64];
  ssize_t n;
  while ((n = ::recv(held[0], rest, sizeof rest, 0)) > 0) {
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(served.service.refusals, 1);
  for (int fd : held) ::close(fd);
}

// At the cap, with a newcomer waiting and no connection silent, the one open longest answers
// what it has been asked, every request that arrived whole, and closes after the last of them.
TEST(HttpServer, AtTheCapTheLongestOpenAnswersWhatArrivedAndMakesRoom) {
  HttpLimits limits;
  limits.maxConnections = 2;
  limits.giveWayMs = 60000;
  Served served(limits);
  ASSERT_TRUE(served.open);
  const std::vector<int> held = holdRequests(served, "127.0.0.1", 2);
  const int newcomer = loopbackConnect(served.port, "127.0.0.2", 3000);
  ::send(newcomer, kGet.data(), kGet.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(100ms);
  const std::string rest = kGet.substr(10) + kGet + kGet;
  ::send(held[0], rest.data(), rest.size(), MSG_NOSIGNAL);
  std::vector<std::string> closing;
  for (int i = 0; i < 3; ++i) {
    const Response r = readHead(held[0]);
    EXPECT_EQ(r.status, 200);
    closing.push_back(r.header("connection"));
    char body[3];
    ::recv(held[0], body, sizeof body, MSG_WAITALL);
  }
  EXPECT_EQ(closing, (std::vector<std::string>{"", "", "close"}));
  EXPECT_EQ(readHead(newcomer).status, 200);
  for (int fd : held) ::close(fd);
  ::close(newcomer);
}

// Whatever the answer, it says when it was given.
TEST(HttpServer, EveryAnswerCarriesTheDate) {
  HttpLimits limits;
  limits.answersPerSecond = 1;
  limits.requestTimeoutMs = 200;
  limits.maxConnectionsPerAddress = 2;
  Served served(limits);
  ASSERT_TRUE(served.open);
  const uint16_t port = served.port;
  const auto before = std::chrono::system_clock::now();
  std::vector<Response> answers;
  answers.push_back(ask(port, kGet));
  answers.push_back(ask(port, kGet));  // beyond the budget
  answers.push_back(ask(port, "GET /\r\n\r\n", "127.0.0.3"));
  answers.push_back(ask(port, "GET / HTTP/1.1\r\nHo", "127.0.0.4"));  // too slow
  const std::vector<int> held = holdRequests(served, "127.0.0.5", 2);
  answers.push_back(ask(port, kGet, "127.0.0.5"));  // beyond the address's share
  for (int fd : held) ::close(fd);
  const auto after = std::chrono::system_clock::now();

  std::vector<int> statuses;
  for (const Response& r : answers) {
    statuses.push_back(r.status);
    const std::string date = r.header("date");
    bool now = false;
    for (auto t = std::chrono::floor<std::chrono::seconds>(before); t <= after; t += 1s)
      now = now || date == httpDate(t);
    EXPECT_TRUE(now) << r.status << ": " << date;
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 429, 400, 408, 503}));
}

}  // namespace
