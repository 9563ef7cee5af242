#include "monitoring/metricsserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cmdline.h"
#include "monitoring/http_churn.h"
#include "ui/ui_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Runs the event loop of the windows' thread until `condition` holds or `timeout` has passed.
template <class F>
bool serveUntil(F condition, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return condition();
}

// Runs the windows' event loop while `client` talks to the endpoint from a thread of its own;
// returns what the client returns.
template <class F>
auto whileServing(F client) {
  auto done = std::async(std::launch::async, std::move(client));
  while (done.wait_for(0ms) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done.get();
}

struct Response {
  int status = 0;  // 0: none came
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A plain blocking HTTP client, as curl or Prometheus would be to the endpoint, from the
// loopback address `from`.
class Client {
 public:
  explicit Client(quint16 port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (receiveBuffer > 0)
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(m_fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return m_connected; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Says that nothing more will be sent (a half-close, as `nc -N` does).
  void shutWrite() { ::shutdown(m_fd, SHUT_WR); }
  // One response; a HEAD request's has no body whatever its Content-Length says.
  Response read(bool head = false) {
    Response r;
    size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return r;
    const std::string top = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 4);
    r.statusLine = top.substr(0, top.find("\r\n"));
    r.status = std::atoi(top.substr(9, 3).c_str());
    for (size_t at = top.find("\r\n"); at != std::string::npos;) {
      const size_t next = top.find("\r\n", at + 2);
      const std::string line = top.substr(at + 2, next - at - 2);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      r.headers[name] = line.substr(colon + 2);
      at = next;
    }
    const size_t length = head ? 0 : std::stoul(r.headers["content-length"]);
    while (m_buffer.size() < length)
      if (!fill()) return r;
    r.body = m_buffer.substr(0, length);
    m_buffer.erase(0, length);
    return r;
  }
  Response request(const std::string& method, const std::string& path,
                   const std::string& headers = {}, const std::string& body = {}) {
    const std::string length =
        body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + length + "\r\n" +
         body);
    return read(method == "HEAD");
  }
  // True once the server has closed the connection (end of stream or reset), waiting up to
  // the receive timeout; whatever came before is dropped.
  bool closedByServer() {
    while (fill()) {
    }
    return m_eof;
  }
  // Closed already, without waiting.
  bool closedNow() {
    char c;
    const ssize_t n = ::recv(m_fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // Whether anything (bytes or the end) arrives within `wait`.
  bool hearsWithin(std::chrono::milliseconds wait) {
    pollfd p{m_fd, POLLIN, 0};
    return !m_buffer.empty() || ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  bool fill() {
    char buf[65536];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n > 0) {
      m_buffer.append(buf, static_cast<size_t>(n));
      return true;
    }
    m_eof = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    return false;
  }

  int m_fd;
  bool m_connected = false;
  bool m_eof = false;
  std::string m_buffer;
};

// Samples of an exposition: "name{labels}" -> value text.
std::map<std::string, std::string> samples(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

double number(const std::string& text) {
  double v = std::nan("");
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string requests(int code) {
  return "kalorix_http_requests_total{code=\"" + std::to_string(code) + "\"}";
}

class MetricsServerTest : public UiFixture {
 protected:
  void TearDown() override {
    server.reset();
    UiFixture::TearDown();
  }
  void openServer(MetricsLimits limits = {}) {
    server = std::make_unique<MetricsServer>(limits);
    QString reason;
    ASSERT_TRUE(server->open(IpAddress::loopback(), 0, &reason)) << reason.toStdString();
    port = server->port();
  }
  // cfg.ini with the poll timer slowed down so far that only pollTicks() ticks.
  void startServer(MetricsLimits limits = {}) {
    writeCfg(replaceKey(kFullCfg, "zader", "600000"));
    start();
    openServer(limits);
    server->attach(tgp->cycle());
  }
  // A scrape from `from`; the endpoint serves on its own thread, so this may be called
  // anywhere, inside a message handler too.
  std::map<std::string, std::string> scrape(const char* from = "127.0.0.2") {
    const Response r = Client(port, from).request("GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    return samples(r.body);
  }

  std::unique_ptr<MetricsServer> server;
  quint16 port = 0;
};

TEST_F(MetricsServerTest, ReportsWhatTheProgramShows) {
  startServer();
  auto m = scrape();
  // Nothing read yet: no temperature, position, sensor, alarm, joystick status or reading time.
  const char* const readings[] = {
      "kalorix_temperature{channel=\"x\",name=\"печь\"}", "kalorix_axis_position{axis=\"x\"}",
      "kalorix_sensor{sensor=\"1\",name=\"дверь\"}", "kalorix_alarm{target=\"x\"}"};
  for (const char* absent : readings) EXPECT_EQ(m.count(absent), 0u) << absent;
  for (const char* absent : {"kalorix_joystick_status", "kalorix_last_reading_timestamp_seconds"})
    EXPECT_EQ(m.count(absent), 0u) << absent;
  EXPECT_EQ(m["kalorix_poll_ticks_total"], "0");
  EXPECT_EQ(m["kalorix_poll_interval_seconds"], "600");
  EXPECT_EQ(m["kalorix_polling"], "1");
  EXPECT_EQ(m["kalorix_waiting_for_ok"], "0");

  // X is fed by the joystick's Y axis: 0.5 * 100 = 50, above its upper limit 30.
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(33, 100, 7, 2));
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  pollTicks(2);
  const double after =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(tgp->tlx->text(), QStringLiteral("50"));
  ASSERT_TRUE(tgp->sens2->isChecked());
  m = scrape();
  EXPECT_EQ(number(m["kalorix_temperature{channel=\"x\",name=\"печь\"}"]), tx);
  EXPECT_EQ(number(m["kalorix_temperature{channel=\"y\",name=\"вода\"}"]), ty);
  EXPECT_EQ(number(m["kalorix_temperature{channel=\"z\",name=\"<b>x</b>\"}"]), tz);
  EXPECT_EQ(m["kalorix_axis_position{axis=\"x\"}"], "33");
  EXPECT_EQ(m["kalorix_axis_position{axis=\"y\"}"], "100");
  EXPECT_EQ(m["kalorix_axis_position{axis=\"z\"}"], "7");
  EXPECT_EQ(m["kalorix_sensor{sensor=\"1\",name=\"дверь\"}"], "0");
  EXPECT_EQ(m["kalorix_sensor{sensor=\"2\",name=\"окно\"}"], "1");
  EXPECT_EQ(m["kalorix_alarm{target=\"x\"}"], "1");
  EXPECT_EQ(m["kalorix_alarm{target=\"z\"}"], "0");
  EXPECT_EQ(m["kalorix_alarm{target=\"s2\"}"], "0");
  EXPECT_EQ(m["kalorix_alarm_enabled{channel=\"x\"}"], "1");
  EXPECT_EQ(m["kalorix_alarm_enabled{channel=\"y\"}"], "0");
  EXPECT_EQ(m["kalorix_limit{channel=\"x\",bound=\"high\"}"], "30");
  EXPECT_EQ(m["kalorix_limit{channel=\"z\",bound=\"low\"}"], "-60");
  EXPECT_EQ(m["kalorix_joystick_status"], "0");
  EXPECT_EQ(m["kalorix_poll_ticks_total"], "2");
  EXPECT_EQ(m["kalorix_poll_faults_total"], "0");
  const double read = number(m["kalorix_last_reading_timestamp_seconds"]);
  EXPECT_GE(read, before - 0.001);
  EXPECT_LE(read, after + 0.001);

  // Unplugged: the status says so and the time of the last reading stays; the readings are left
  // out, so that Prometheus ends their series.
  joystick.setFallback(JOYERR_UNPLUGGED, std::nullopt);
  pollTicks();
  const auto unplugged = scrape();
  EXPECT_EQ(unplugged.at("kalorix_joystick_status"), "167");
  EXPECT_EQ(unplugged.at("kalorix_poll_ticks_total"), "3");
  for (const char* absent : readings) EXPECT_EQ(unplugged.count(absent), 0u) << absent;
  EXPECT_EQ(unplugged.at("kalorix_last_reading_timestamp_seconds"),
            m["kalorix_last_reading_timestamp_seconds"]);

  // Applied in the settings window: X renamed, Y's formula divides by zero, so the next tick
  // faults on Y. It has shown the buttons it read, but its temperatures and alarms are left out.
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(33, 100, 7, 0));
  ustan->Edit19->setText(QStringLiteral("котёл"));
  ustan->ComboBox2->setCurrentIndex(0);
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  ASSERT_EQ(Tcfg.name_x, "котёл");
  const double lastY = ty;
  pollTicks();
  ASSERT_EQ(errors.size(), 1u);
  m = scrape();
  for (const char* absent : {"kalorix_temperature{channel=\"x\",name=\"котёл\"}",
                             "kalorix_temperature{channel=\"y\",name=\"вода\"}",
                             "kalorix_axis_position{axis=\"y\"}", "kalorix_alarm{target=\"x\"}"})
    EXPECT_EQ(m.count(absent), 0u) << absent;
  EXPECT_EQ(m["kalorix_poll_faults_total"], "1");
  EXPECT_EQ(m["kalorix_poll_ticks_total"], "4");
  EXPECT_EQ(m["kalorix_joystick_status"], "0");
  EXPECT_EQ(m["kalorix_sensor{sensor=\"2\",name=\"окно\"}"], "0");

  // Y's formula back: the next tick reads again, X under its new name and Y as it was.
  ustan->ComboBox2->setCurrentIndex(1);
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  pollTicks();
  m = scrape();
  EXPECT_EQ(m.count("kalorix_temperature{channel=\"x\",name=\"печь\"}"), 0u);
  EXPECT_EQ(number(m["kalorix_temperature{channel=\"x\",name=\"котёл\"}"]), tx);
  EXPECT_EQ(number(m["kalorix_temperature{channel=\"y\",name=\"вода\"}"]), lastY);
  EXPECT_EQ(m["kalorix_axis_position{axis=\"y\"}"], "100");
  EXPECT_EQ(m["kalorix_alarm{target=\"x\"}"], "1");

  // Polling stopped (an interval of 0) and a channel renamed: no tick tells the endpoint, and
  // the page follows all the same. Nothing is measured now: the last tick's temperatures,
  // positions and alarms are left out, the sensors' indicators stay as the window shows them.
  const auto applyInterval = [&](const char* ms) {
    ustan->Edit23->setText(QString::fromLatin1(ms));
    QTest::mouseClick(ustan->Button2, Qt::LeftButton);
    std::map<std::string, std::string> page;
    EXPECT_TRUE(serveUntil([&] {
      std::this_thread::sleep_for(20ms);
      page = scrape();
      return page["kalorix_polling"] == (std::string_view(ms) == "0" ? "0" : "1");
    })) << ms;
    return page;
  };
  const char* const afterRename[] = {"kalorix_temperature{channel=\"y\",name=\"пар\"}",
                                     "kalorix_axis_position{axis=\"y\"}",
                                     "kalorix_alarm{target=\"x\"}"};
  ustan->Edit21->setText(QStringLiteral("пар"));
  const auto stopped = applyInterval("0");
  ASSERT_FALSE(tgp->Timer1->isRunning());
  EXPECT_EQ(stopped.at("kalorix_poll_interval_seconds"), "0");
  for (const char* absent : afterRename) EXPECT_EQ(stopped.count(absent), 0u) << absent;
  EXPECT_EQ(stopped.count("kalorix_sensor{sensor=\"2\",name=\"окно\"}"), 1u);
  EXPECT_EQ(stopped.at("kalorix_joystick_status"), "0");
  EXPECT_EQ(stopped.at("kalorix_poll_ticks_total"), "5");

  // Started again: polling at once, the readings only with the first tick since, never the old
  // ones in between.
  const auto restarted = applyInterval("600000");
  for (const char* absent : afterRename) EXPECT_EQ(restarted.count(absent), 0u) << absent;
  pollTicks();
  m = scrape();
  EXPECT_EQ(number(m["kalorix_temperature{channel=\"y\",name=\"пар\"}"]), lastY);
  for (const char* present : afterRename) EXPECT_EQ(m.count(present), 1u) << present;
}

// A station started at boot, held up by its start-up message: the endpoint listens before the
// windows are made, serves what exists and says that a message waits for its OK.
TEST_F(MetricsServerTest, ServesBeforeTheWindowsAndSaysWhenAMessageWaitsForItsOk) {
  openServer();
  const auto early = scrape();
  EXPECT_EQ(early.at("kalorix_poll_ticks_total"), "0");
  EXPECT_EQ(early.at("kalorix_waiting_for_ok"), "0");

  // No cfg.ini: its message comes up while the main window is made.
  std::map<std::string, std::string> duringMessage;
  onMessage = [&](const QString&) { duringMessage = scrape(); };
  start();
  ASSERT_EQ(messages, std::vector<QString>{QStringLiteral("Файл конфигурации отсутствует")});
  EXPECT_EQ(duringMessage["kalorix_waiting_for_ok"], "1");
  EXPECT_EQ(duringMessage["kalorix_poll_ticks_total"], "0");
  EXPECT_EQ(duringMessage.count("kalorix_temperature{channel=\"x\",name=\"\"}"), 0u);

  server->attach(tgp->cycle());
  EXPECT_EQ(scrape()["kalorix_waiting_for_ok"], "0");
  pollTicks();
  EXPECT_EQ(scrape()["kalorix_poll_ticks_total"], "1");

  // An error report waiting for its OK counts as well.
  std::map<std::string, std::string> duringReport;
  onError = [&](const QString&) { duringReport = scrape(); };
  reportError(QStringLiteral("Floating point overflow"));
  EXPECT_EQ(duringReport["kalorix_waiting_for_ok"], "1");
  EXPECT_EQ(scrape()["kalorix_waiting_for_ok"], "0");
}

TEST_F(MetricsServerTest, OnlyGetAndHeadOfMetricsAndTheLandingPageAndNothingChanges) {
  startServer();
  pollTicks();
  const std::string cfgBefore = readCfg();
  const CfgRecord settingsBefore = Tcfg;
  const struct {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/metrics", 200},
      {"HEAD", "/metrics", 200},
      {"GET", "/metrics?zader=1", 200},
      {"POST", "/metrics", 405},
      {"PUT", "/metrics", 405},
      {"DELETE", "/metrics", 405},
      {"OPTIONS", "/metrics", 405},
      {"PATCH", "/metrics", 405},
      {"BREW", "/metrics", 405},
      {"GET", "/", 200},
      {"HEAD", "/", 200},
      {"POST", "/", 405},
      {"GET", "/metrics/", 404},
      {"GET", "/cfg.ini", 404},
      {"HEAD", "/nothing", 404},
      {"POST", "/api/v1/write", 404},
  };
  // All on one connection: each answer must end exactly where it says, or the next is garbled.
  Client c(port);
  std::vector<Response> answers;
  for (const auto& k : cases) {
    const std::string method = k.method;
    const bool plain = method == "GET" || method == "HEAD";
    answers.push_back(c.request(method, k.path, {}, plain ? "" : "zader=1\nname_x=x"));
  }
  const size_t getLength = answers[0].body.size();
  EXPECT_GT(getLength, 1000u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    const Response& r = answers[i];
    const std::string shown = std::string(k.method) + " " + k.path;
    EXPECT_EQ(r.status, k.status) << shown;
    if (k.status == 200 && std::string(k.path) != "/") {
      EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_EQ(r.header("content-length"), std::to_string(getLength)) << shown;
    }
    if (k.status == 405) {
      EXPECT_EQ(r.header("allow"), "GET, HEAD") << shown;
    }
    if (std::string(k.method) == "HEAD") {
      EXPECT_TRUE(r.body.empty()) << shown;
    }
  }
  EXPECT_EQ(readCfg(), cfgBefore);
  EXPECT_EQ(Tcfg.zader, settingsBefore.zader);
  EXPECT_EQ(tgp->pollInterval(), 600000);

  // The landing page, as exporters have one: the title, the version, a link to the metrics.
  const Response& landing = answers[9];
  EXPECT_EQ(landing.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(landing.body.find("<title>Kalorix</title>"), std::string::npos) << landing.body;
  // The version --version prints.
  const QString version =
      parseCommandLine({QStringLiteral("kalorix"), QStringLiteral("--version")}).text.trimmed();
  const std::string number = version.mid(version.lastIndexOf(QLatin1Char(' ')) + 1).toStdString();
  EXPECT_NE(landing.body.find("<p>Версия " + number + "</p>"), std::string::npos) << landing.body;
  EXPECT_NE(landing.body.find("<a href=\"metrics\">"), std::string::npos);
  EXPECT_EQ(answers[10].header("content-length"), std::to_string(landing.body.size()));

  // "Connection: close" is honoured.
  Client closing(port);
  const Response r = closing.request("GET", "/metrics", "Connection: close\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_TRUE(closing.closedByServer());
}

// Requests as curl, ab, nc, browsers, proxies and scanners send them, byte for byte, with the
// status line Prometheus's own Go server answers them with, and whether the connection closes.
TEST_F(MetricsServerTest, AnswersEveryRequestAsAnHttpServerShould) {
  MetricsLimits limits;
  limits.answersPerSecond = 100000;
  startServer(limits);
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string bad = "HTTP/1.1 400 Bad Request";
  const struct {
    const char* name;
    std::string bytes;
    bool halfClose;
    std::string statusLine;
    bool closes;
  } rows[] = {
      {"half_closed_after_a_whole_request", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true, ok,
       true},
      {"half_closed_http10", "GET /metrics HTTP/1.0\r\n\r\n", true, "HTTP/1.0 200 OK", true},
      {"half_closed_two_requests_both_answered",
       "GET /x HTTP/1.1\r\nHost: x\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true,
       "HTTP/1.1 404 Not Found", true},
      {"http10_answered_as_http10_and_closed", "GET /metrics HTTP/1.0\r\n\r\n", false,
       "HTTP/1.0 200 OK", true},
      {"http10_keep_alive_closed_all_the_same",
       "HEAD /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "HTTP/1.0 200 OK", true},
      {"websocket_upgrade_ignored",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       false, ok, false},
      {"h2c_upgrade_ignored",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, HTTP2-Settings\r\n"
       "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n",
       false, ok, false},
      {"http2_prior_knowledge", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false, bad, true},
      {"http2_request_line", "GET /metrics HTTP/2.0\r\nHost: x\r\n\r\n", false,
       "HTTP/1.1 505 HTTP Version Not Supported", true},
      {"http3_request_line", "GET /metrics HTTP/3.0\r\nHost: x\r\n\r\n", false,
       "HTTP/1.1 505 HTTP Version Not Supported", true},
      {"http12_served_as_http11", "GET /metrics HTTP/1.2\r\nHost: x\r\n\r\n", false, ok, false},
      {"http09_without_version", "GET /metrics\r\n\r\n", false, bad, true},
      {"version_in_lower_case", "GET /metrics http/1.1\r\nHost: x\r\n\r\n", false, bad, true},
      {"garbage", "hello there\r\n\r\n", false, bad, true},
      {"tls_handshake_without_a_line_end", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, false,
       bad, true},
      {"binary_in_the_target", "GET /metr\xc3\xa9s HTTP/1.1\r\nHost: x\r\n\r\n", false, bad, true},
      {"header_without_colon", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Broken\r\n\r\n", false, bad,
       true},
      {"space_before_colon", "GET /metrics HTTP/1.1\r\nHost : x\r\n\r\n", false, bad, true},
      {"folded_header", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n", false, bad,
       true},
      {"control_byte_in_a_value", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, false,
       bad, true},
      {"bare_cr_in_a_line", "GET /metrics HTTP/1.1\r\nHost: x\rX-A: 1\r\n\r\n", false, bad, true},
      {"no_host_in_http11", "GET /metrics HTTP/1.1\r\n\r\n", false, bad, true},
      {"two_hosts", "GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", false, bad, true},
      {"two_different_content_lengths",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       false, bad, true},
      {"negative_content_length", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
       false, bad, true},
      {"same_content_length_twice",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       false, "HTTP/1.1 405 Method Not Allowed", false},
      {"unknown_transfer_coding",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", false,
       "HTTP/1.1 501 Not Implemented", true},
      {"chunked_body_answered_then_closed",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
       "\r\n",
       false, "HTTP/1.1 405 Method Not Allowed", true},
      {"chunked_and_content_length",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
       "\r\nabc",
       false, bad, true},
      {"expect_continue_answered_without_the_body",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       false, "HTTP/1.1 405 Method Not Allowed", true},
      {"bare_line_feeds", "GET /metrics HTTP/1.1\nHost: x\n\n", false, ok, false},
      {"empty_line_before_the_request", "\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, ok,
       false},
      {"absolute_form_as_a_proxy_sends_it",
       "GET http://127.0.0.1:9435/metrics?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9435\r\n\r\n", false, ok,
       false},
      {"options_asterisk", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", false, ok, false},
  };
  std::map<int, int> expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Client c(port);
    ASSERT_TRUE(c.send(row.bytes));
    if (row.halfClose) c.shutWrite();
    const Response r = c.read(row.bytes.rfind("HEAD", 0) == 0);
    EXPECT_EQ(r.statusLine, row.statusLine);
    ++expected[std::atoi(row.statusLine.c_str() + 9)];
    if (row.name == std::string("half_closed_two_requests_both_answered")) {
      EXPECT_EQ(c.read().status, 200);
      ++expected[200];
    }
    if (row.closes) {
      EXPECT_TRUE(c.closedByServer());
    } else {
      // Still open, and framed right: the next request gets its own answer.
      EXPECT_EQ(c.request("GET", "/metrics").status, 200);
      ++expected[200];
    }
  }
  // The endpoint counted every answer by its code.
  const auto m = scrape();
  for (const int code : {200, 400, 404, 405, 408, 413, 429, 431, 501, 505})
    EXPECT_EQ(m.at(requests(code)), std::to_string(expected[code])) << code;
}

TEST_F(MetricsServerTest, OversizedSlowBrokenAndPipelinedRequests) {
  MetricsLimits limits;
  limits.maxRequestBytes = 1024;
  limits.requestTimeoutMs = 300;
  startServer(limits);

  // Headers that never end: 431 as soon as the limit is reached, and closed.
  {
    Client c(port);
    c.send("GET /metrics HTTP/1.1\r\nX-Filler: " + std::string(100000, 'a'));
    EXPECT_EQ(c.read().status, 431);
    EXPECT_TRUE(c.closedByServer());
  }

  // Just inside the limit is a request like any other.
  std::string big = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Filler: ";
  big += std::string(1024 - big.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(big.size(), 1024u);
  {
    Client c(port);
    c.send(big);
    EXPECT_EQ(c.read().status, 200);
  }

  // A body beyond what is left: 413 at once, and closed.
  {
    Client c(port);
    c.send("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_EQ(c.read().status, 413);
    EXPECT_TRUE(c.closedByServer());
  }

  // A request that stops halfway, or whose body does not come: 408 once its time is up.
  for (const char* partial :
       {"GET /metr", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"}) {
    SCOPED_TRACE(partial);
    Client c(port);
    c.send(partial);
    const auto sent = std::chrono::steady_clock::now();
    Response r = c.read();
    if (r.status == 405) r = c.read();  // the request's own answer came first
    EXPECT_EQ(r.status, 408);
    EXPECT_TRUE(c.closedByServer());
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 250ms);
  }

  // Clients that go away midway leave nothing behind.
  for (int i = 0; i < 5; ++i) {
    Client c(port);
    c.send(i % 2 ? "GET /metrics HTTP/1.1\r\nHo" : "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  EXPECT_TRUE(serveUntil([this] { return server->connections() == 0; }));

  // Three requests in one write get three answers, in order.
  Client c(port);
  c.send(
      "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nHEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::vector<int> statuses{c.read().status, c.read(true).status, c.read().status};
  statuses.push_back(c.closedByServer());
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 404, 1}));

  pollTicks();
  const auto m = scrape();
  EXPECT_EQ(m.at("kalorix_poll_ticks_total"), "1");
  EXPECT_EQ(m.at(requests(431)), "1");
  EXPECT_EQ(m.at(requests(413)), "1");
  EXPECT_EQ(m.at(requests(408)), "2");
}

// Beyond the cap nobody is turned away: newcomers wait in the system's backlog until a slot
// frees, and a connection whose request has arrived is always answered.
TEST_F(MetricsServerTest, AtTheCapNewcomersWaitAndNoRequestThatArrivedIsDropped) {
  MetricsLimits limits;
  limits.maxConnections = 5;
  limits.giveWayMs = 60000;
  limits.answersPerSecond = 10000;
  startServer(limits);
  // Five requests under way fill the cap.
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 5; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    slow.back()->send("GET /metrics HTTP/1.1\r\nHost: x\r\n");
  }
  ASSERT_TRUE(serveUntil([this] { return server->connections() == 5; }));
  // A sixth is connected by the system and sends its request, and waits.
  Client waiting(port, "127.0.0.2");
  ASSERT_TRUE(waiting.connected());
  waiting.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(waiting.hearsWithin(300ms));
  EXPECT_EQ(server->connections(), 5);
  // All five are answered: none was closed for the newcomer. As it waits, the answer of the one
  // open longest is that one's last, and then the newcomer is served.
  std::vector<std::string> closing;
  for (auto& c : slow) {
    c->send("\r\n");
    const Response r = c->read();
    EXPECT_EQ(r.status, 200);
    closing.push_back(r.header("connection"));
  }
  EXPECT_EQ(closing, (std::vector<std::string>{"close", "", "", "", ""}));
  EXPECT_EQ(waiting.read().status, 200);

  // 500 well-formed GETs at once against a cap of 100, from 50 addresses (each within its share
  // of the cap); every one answered.
  server.reset();
  limits.maxConnections = 100;
  limits.answersPerSecond = 1000;
  openServer(limits);
  server->attach(tgp->cycle());
  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < 500; ++i) {
    crowd.push_back(std::make_unique<Client>(port, loopbackAddress(i % 50).c_str()));
    crowd.back()->send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  int answered = 0;
  for (auto& c : crowd) answered += c->read().status == 200;
  EXPECT_EQ(answered, 500);
  EXPECT_EQ(scrape()["kalorix_http_connections_refused_total"], "0");
}

TEST_F(MetricsServerTest, IdleClientsNeitherHoldAScrapeNorStayForEver) {
  MetricsLimits limits;
  limits.maxConnections = 61;
  limits.maxConnectionsPerAddress = 61;
  limits.idleTimeoutMs = 3000;
  limits.giveWayMs = 200;
  startServer(limits);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(std::make_unique<Client>(port));
  ASSERT_TRUE(serveUntil([this] { return server->connections() == 60; }));

  // A scrape is answered while all sixty are still connected.
  EXPECT_EQ(Client(port).request("GET", "/metrics").status, 200);
  int open = 0;
  for (auto& c : idle) open += !c->closedNow();
  EXPECT_EQ(open, 60);

  // At the cap, a newcomer waits until a silent one gives way, the one silent longest first;
  // that one is told to come back.
  ASSERT_TRUE(serveUntil([this] { return server->connections() == 60; }));
  Client late1(port);
  ASSERT_TRUE(serveUntil([this] { return server->connections() == 61; }));
  Client late2(port, "127.0.0.2");
  EXPECT_EQ(late2.request("GET", "/metrics").status, 200);
  const Response gaveWay = idle[0]->read();
  EXPECT_EQ(gaveWay.statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(gaveWay.header("retry-after"), "1");
  EXPECT_TRUE(idle[0]->closedByServer());
  EXPECT_FALSE(idle[1]->closedNow());
  EXPECT_FALSE(late1.closedNow());
  EXPECT_EQ(server->snapshot().connectionsRefused, 1u);

  // Idle too long: closed.
  EXPECT_TRUE(serveUntil([this] { return server->connections() == 0; }));
  EXPECT_TRUE(late1.closedNow() && late2.closedNow() && idle[30]->closedNow());
}

TEST_F(MetricsServerTest, ClientsThatDoNotReadOrAskTooOftenAreCut) {
  MetricsLimits limits;
  limits.maxUnsentBytes = 16384;
  limits.answersPerSecond = 100000;
  startServer(limits);
  // Requests without end and no answer read: the answers pile up only until the limit.
  auto reader = std::make_unique<Client>(port, "127.0.0.1", 4096);
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 40 && reader->send(burst); ++i) {
  }
  EXPECT_TRUE(serveUntil([this] { return server->connections() == 0; }));
  EXPECT_TRUE(reader->closedByServer());
  EXPECT_EQ(scrape()["kalorix_http_connections_refused_total"], "1");

  server.reset();
  limits.answersPerSecond = 1;
  openServer(limits);
  server->attach(tgp->cycle());
  Client c(port);
  c.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  const Response first = c.read(), second = c.read();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.header("retry-after"), "1");
  EXPECT_TRUE(c.closedByServer());
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Client(port).request("GET", "/metrics").status, 200);
}

// Each address has a budget of its own: one client's flood leaves another's scrapes alone,
// also once the table of addresses is full.
TEST_F(MetricsServerTest, OneAddressFloodingLeavesTheOthersAnswered) {
  MetricsLimits limits;
  limits.answersPerSecond = 20;
  limits.maxAddresses = 2;
  startServer(limits);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t)
    flood.emplace_back([&] {
      while (!stop) refused += Client(port).request("GET", "/metrics").status == 429;
    });
  // 20 scrapes at 10 a second from each of two other addresses, the second beyond the table.
  int answered[2] = {};
  for (int i = 0; i < 20; ++i) {
    for (int a = 0; a < 2; ++a)
      answered[a] +=
          Client(port, a == 0 ? "127.0.0.2" : "127.0.0.3").request("GET", "/metrics").status == 200;
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_GT(refused, 0);
  EXPECT_GE(answered[0], 19);
  EXPECT_GE(answered[1], 19);
}

// Clients reconnecting as soon as they are closed, far above the cap: the windows' thread never
// serves them, so the poll ticks on (the exact figures are measured by metrics_bench).
TEST_F(MetricsServerTest, ChurnAboveTheCapLeavesThePollTicking) {
  writeCfg(replaceKey(kFullCfg, "zader", "10"));
  start();
  openServer();
  server->attach(tgp->cycle());
  int ticks = 0;
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&ticks] { ++ticks; });
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t) churn.emplace_back([&] { httpChurn(port, 50, stop); });
  const auto begin = std::chrono::steady_clock::now();
  serveUntil([] { return false; }, 3s);
  const double due = (std::chrono::steady_clock::now() - begin) / 10ms;
  stop = true;
  for (std::thread& t : churn) t.join();
  // Generous: a loaded machine may lose some; the loop that served the clients lost nearly all.
  EXPECT_GE(ticks, due / 4) << "of " << due;
  EXPECT_EQ(scrape()["kalorix_poll_ticks_total"], std::to_string(ticks));
}

TEST_F(MetricsServerTest, TakenPortIsSaid) {
  auto holder = openMetricsServer(QStringLiteral("127.0.0.1"), 0, nullptr);
  ASSERT_NE(holder, nullptr);
  const quint16 taken = holder->port();
  QString failure;
  EXPECT_EQ(openMetricsServer(QStringLiteral("127.0.0.1"), taken, &failure), nullptr);
  EXPECT_EQ(failure,
            QStringLiteral("Не удалось открыть адрес мониторинга 127.0.0.1:%1: %2.\nKalorix "
                           "работает без него.")
                .arg(taken)
                .arg(QString::fromLocal8Bit(std::strerror(EADDRINUSE))));

  // A free one works.
  holder.reset();
  failure.clear();
  const auto opened = openMetricsServer(QStringLiteral("127.0.0.1"), taken, &failure);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->port(), taken);
  EXPECT_TRUE(failure.isEmpty());
}

}  // namespace
