/*
 * Puts a real metrics server on a loopback port and questions it with blocking clients. An
 * Endpoint writes its YAML next to the certificates, loads it and gives the server a watch on that
 * file. The server depends on the event loop of the test's thread, which whileServing runs while
 * the client's code works on another thread and hands back a result to judge. The file is changed
 * and the watch called between such runs, when no client is under way.
 */
#include "monitoring/webaccess.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "monitoring/metricsserver.h"
#include "monitoring/test_certs.h"
#include "monitoring/tls_client.h"
#include "row_name.h"

namespace {

using namespace std::chrono_literals;

// Also the folder for web.yml, which is why the configurations can name server.crt without a path.
// Endpoints share that one file, each overwriting the last.
TestCerts& certs() {
  static TestCerts c;
  return c;
}

std::string bcrypt(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Zeroed because crypt_r wants that before its first use. The hash it returns lies inside this
  // struct and is copied into the string before the struct goes.
  crypt_data data{};
  crypt_gensalt_rn("$2y$", 4, nullptr, 0, setting, sizeof setting);
  return crypt_r(password.c_str(), setting, &data);
}

// Defined before kTlsAndPassword, which is built from it: these constants are set up in the order
// they stand.
const std::string kHash = bcrypt("right horse");

// "Basic" credentials: base64 of user:password.
std::string basic(const std::string& userColonPassword) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes make four digits: "a:b" gives YTpi. With two left, "a:" gives YTo=, and a single
  // one gives two digits and two equals signs.
  for (size_t i = 0; i < userColonPassword.size(); i += 3) {
    // The cast keeps bytes above 127 from turning negative and setting the high bits.
    uint32_t n = uint8_t(userColonPassword[i]) << 16;
    if (i + 1 < userColonPassword.size()) n |= uint8_t(userColonPassword[i + 1]) << 8;
    if (i + 2 < userColonPassword.size()) n |= uint8_t(userColonPassword[i + 2]);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += i + 1 < userColonPassword.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < userColonPassword.size() ? digits[n & 63] : '=';
  }
  return out;
}

// The endpoint with a web configuration written into the certificates' folder, served while
// the test talks to it from threads of its own.
struct Endpoint {
  std::unique_ptr<MetricsServer> server;
  // Points to the watch the server owns, so it is valid as long as the server is.
  WebAccessWatch* watch = nullptr;
  std::vector<std::string> complaints;
  std::string path;

  explicit Endpoint(const std::string& yaml, MetricsLimits limits = {}) {
    path = certs().write("web.yml", yaml);
    std::string error;
    auto access = loadWebAccess(path, error);
    EXPECT_TRUE(access) << error;
    // The server stays null after a failed load, so tests assert it before they call port().
    if (!access) return;
    auto w = std::make_unique<WebAccessWatch>(path, access);
    // The callback keeps this, so an Endpoint has to stay where it was built.
    w->setComplaint([this](const std::string& m) { complaints.push_back(m); });
    watch = w.get();
    server = std::make_unique<MetricsServer>(limits, std::move(w));
    EXPECT_TRUE(server->open(IpAddress::loopback(), 0));
  }
  quint16 port() const { return server->port(); }
};

// Runs the windows' event loop while `client` runs on a thread of its own.
template <class F>
auto whileServing(F client) {
  // launch::async is needed: a deferred task would never become ready, and the loop below would
  // not end. The caller waits here until the client is done, so a lambda may capture its locals by
  // reference.
  auto done = std::async(std::launch::async, std::move(client));
  while (done.wait_for(0ms) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done.get();
}

// One plain HTTP exchange: the request sent, all that comes back until the endpoint closes.
std::string plainExchange(quint16 port, const std::string& request) {
  const int fd = loopbackConnect(port, "127.0.0.1", 5000);
  // Stays empty when there is no connection. The reading ends with the connection, so the request
  // has to be one after which the endpoint closes.
  std::string got;
  if (fd >= 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, size_t(n));
    ::close(fd);
  }
  return got;
}

int statusOf(const std::string& answer) {
  // The code starts after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 401 Unauthorized" gives
  // 401. An answer too short to hold it, such as an empty one, gives 0.
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

const std::string kTlsAndPassword =
    "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
    "http_server_config:\n  headers:\n    X-Frame-Options: deny\n"
    "basic_auth_users:\n  prometheus: '" +
    kHash + "'\n";

struct Row {
  const char* name;
  std::string path;
  std::string credentials;  // user:password; empty: no Authorization header
  int status;
  const char* raw = nullptr;  // an Authorization value as sent, instead of the credentials
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class PasswordAndHeaders : public testing::TestWithParam<Row> {};

TEST_P(PasswordAndHeaders, AnswerEveryPathAlike) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  const Row& row = GetParam();
  Endpoint e(kTlsAndPassword);
  ASSERT_TRUE(e.server);
  const std::string answer = whileServing([&] {
    TlsClient c(e.port(), certs().path("ca.crt"));
    EXPECT_TRUE(c.ok()) << c.failure;
    const std::string value = row.raw                   ? row.raw
                              : row.credentials.empty() ? ""
                                                        : "Basic " + basic(row.credentials);
    return c.exchange("GET " + row.path + " HTTP/1.1\r\nHost: x\r\n" +
                      (value.empty() ? "" : "Authorization: " + value + "\r\n") + "\r\n");
  });
  EXPECT_EQ(statusOf(answer), row.status) << answer;
  // Looked for in each answer, refusals and 404 included; the line breaks on both sides make it a
  // whole header line.
  EXPECT_NE(answer.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << answer;
  const bool challenged =
      answer.find("\r\nWWW-Authenticate: Basic realm=\"Kalorix\"\r\n") != std::string::npos;
  EXPECT_EQ(challenged, row.status == 401) << answer;
  if (row.status == 401) {
    EXPECT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << answer;
  }
  EXPECT_EQ(answer.find("right horse"), std::string::npos);
  EXPECT_EQ(answer.find(kHash), std::string::npos);
}

// The path /x gives 404 with the right password but 401 without one, so a stranger does not learn
// which paths exist. An unknown user gets the same status as a wrong password.
INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordAndHeaders,
    testing::Values(Row{"metrics, right password", "/metrics", "prometheus:right horse", 200},
                    Row{"landing page, right password", "/", "prometheus:right horse", 200},
                    Row{"not found, right password", "/x", "prometheus:right horse", 404},
                    Row{"metrics, none", "/metrics", "", 401},
                    Row{"landing page, none", "/", "", 401}, Row{"not found, none", "/x", "", 401},
                    Row{"wrong password", "/metrics", "prometheus:wrong horse", 401},
                    Row{"unknown user", "/metrics", "nobody:right horse", 401},
                    Row{"another scheme", "/metrics", "", 401, "Bearer cHJvbWV0aGV1cw=="}),
    ByRowName{});

TEST(WebAccessServer, PlainHttpToTheTlsPortIsToldSo) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  Endpoint e(kTlsAndPassword);
  ASSERT_TRUE(e.server);
  const std::string answer = whileServing(
      [&] { return plainExchange(e.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"); });
  EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nClient sent an HTTP request to an HTTPS server.\n"))
      << answer;
}

TEST(WebAccessServer, AHandshakeThatDoesNotEndIsCutOff) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  MetricsLimits limits;
  limits.handshakeTimeoutMs = 300;
  Endpoint e(kTlsAndPassword, limits);
  ASSERT_TRUE(e.server);
  const auto [closed, after] = whileServing([&] {
    const int fd = loopbackConnect(e.port(), "127.0.0.1", 5000);
    // The start of a ClientHello record, and no more.
    const unsigned char start[] = {22, 3, 1, 0, 200, 1};
    ::send(fd, start, sizeof start, MSG_NOSIGNAL);
    const auto t0 = std::chrono::steady_clock::now();
    char c;
    // A wait that ran out would also count as ended, so the time below has to tell the two apart.
    const bool ended = ::recv(fd, &c, 1, 0) <= 0;
    ::close(fd);
    return std::pair(ended, std::chrono::steady_clock::now() - t0);
  });
  EXPECT_TRUE(closed);
  // The server may start its 300 ms before t0 is taken, hence a lower bound of 250. The upper one
  // stays below the 5000 ms given to the connection.
  EXPECT_GE(after, 250ms);
  EXPECT_LT(after, 4s);
}

TEST(WebAccessServer, WrongPasswordsSpendTheirAddressBudgetOnly) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  MetricsLimits limits;
  limits.answersPerSecond = 20;
  Endpoint e(kTlsAndPassword, limits);
  ASSERT_TRUE(e.server);
  const auto [statuses, other] = whileServing([&] {
    std::vector<int> seen;
    TlsClient guesser(e.port(), certs().path("ca.crt"), "127.0.0.1");
    // Each guess costs its answer and two more of a burst of 20: about seven pass.
    for (int i = 0; i < 12; ++i) {
      const int s = statusOf(guesser.get("/metrics", basic("prometheus:guess")));
      seen.push_back(s);
      // Stopping at the first answer other than 401 puts the refusal last in the list.
      if (s != 401) break;
    }
    TlsClient scraper(e.port(), certs().path("ca.crt"), "127.0.0.2");
    return std::pair(seen, statusOf(scraper.get("/metrics", basic("prometheus:right horse"))));
  });
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), 429) << "the guesser is stopped";
  EXPECT_LE(statuses.size(), 9u);
  EXPECT_GE(statuses.size(), 5u) << "each guess spends a few answers, not all";
  EXPECT_EQ(other, 200) << "another address keeps its budget";
}

TEST(WebAccessServer, ARightPasswordIsCheckedOnceAndTheReloadIsOnThePage) {
  ASSERT_TRUE(certs().ok) << certs().failure;
  Endpoint e(kTlsAndPassword);
  ASSERT_TRUE(e.server);
  const std::string page = whileServing([&] {
    TlsClient c(e.port(), certs().path("ca.crt"));
    std::string last;
    for (int i = 0; i < 3; ++i) last = c.get("/metrics", basic("prometheus:right horse"));
    return last;
  });
  // The line break in front ties the match to the start of a line, so a comment line naming the
  // metric does not count.
  EXPECT_NE(page.find("\nkalorix_web_config_last_reload_successful 1\n"), std::string::npos)
      << page;
  EXPECT_NE(page.find("\nkalorix_web_config_last_reload_success_timestamp_seconds "),
            std::string::npos);
  EXPECT_NE(page.find("kalorix_http_requests_total{code=\"401\"} 0\n"), std::string::npos);

  // A bad file keeps the good one and is said once; a good one again takes over.
  certs().write("web.yml", kTlsAndPassword + "bogus: 1\n");
  e.watch->checkNow();
  // The same bad file is checked again: the count below shows that it is not complained of twice.
  e.watch->checkNow();
  // A missing value counts as true here and as false after the good file, so it fails the test
  // either way.
  EXPECT_FALSE(e.server->snapshot().webConfigReloadSuccessful.value_or(true));
  ASSERT_EQ(e.complaints.size(), 1u);
  EXPECT_NE(e.complaints[0].find("«bogus»"), std::string::npos) << e.complaints[0];
  EXPECT_EQ(e.complaints[0].find(kHash), std::string::npos);
  const int kept = whileServing([&] {
    TlsClient c(e.port(), certs().path("ca.crt"));
    return statusOf(c.get("/metrics", basic("prometheus:right horse")));
  });
  EXPECT_EQ(kept, 200);

  // Passwords changed by the file: the old one no longer opens, though it passed before.
  certs().write("web.yml",
                "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "basic_auth_users:\n  prometheus: '" +
                    bcrypt("new horse") + "'\n");
  e.watch->checkNow();
  EXPECT_TRUE(e.server->snapshot().webConfigReloadSuccessful.value_or(false));
  const auto [old, fresh] = whileServing([&] {
    TlsClient c(e.port(), certs().path("ca.crt"));
    return std::pair(statusOf(c.get("/metrics", basic("prometheus:right horse"))),
                     statusOf(c.get("/metrics", basic("prometheus:new horse"))));
  });
  EXPECT_EQ(old, 401);
  EXPECT_EQ(fresh, 200);
}

TEST(WebAccessServer, WithoutTlsThePasswordsStillHold) {
  // No certificates are named, so just the folder is needed and their making is not asserted.
  Endpoint e("basic_auth_users:\n  prometheus: '" + kHash + "'\n");
  ASSERT_TRUE(e.server);
  const auto [without, with] = whileServing([&] {
    // Left without the blank line that ends the head, so that the second request can add its
    // header. "Connection: close" lets plainExchange return.
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    return std::pair(plainExchange(e.port(), get + "\r\n"),
                     plainExchange(e.port(), get + "Authorization: Basic " +
                                                 basic("prometheus:right horse") + "\r\n\r\n"));
  });
  EXPECT_EQ(statusOf(without), 401) << without;
  EXPECT_EQ(statusOf(with), 200) << with;
}

}  // namespace
