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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Serves "ok" at every path.
class Service : public HttpService {
 public:
  HttpAnswer answer(const Head&) override {
    HttpAnswer a;
    a.body = "ok\n";
    return a;
  }
  void answered(int) override {}
  void refused() override {}
};

// A server of that service on a free loopback port.
struct Served {
  explicit Served(const HttpLimits& limits) : server(limits, service) {
    open = server.open(QHostAddress::LocalHost, 0);
    port = server.port();
  }
  Service service;
  HttpServer server;
  bool open = false;
  uint16_t port = 0;
};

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

std::vector<Attack> attacks() {
  return {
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

}  // namespace
