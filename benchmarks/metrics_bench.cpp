// The monitoring endpoint under load: the real windows (offscreen unless a platform is given)
// polling an SDL virtual joystick while clients talk to the endpoint over loopback.
//
// At a 1 ms poll, poll ticks per second, scrape latency and the process CPU per second of wall
// time, for each load:
//   off        no endpoint
//   quiet      the endpoint open, nobody scraping
//   10/s       one keep-alive client scraping every 100 ms (as Prometheus does)
//   10/s+idle  the same with 60 more clients connected that never send anything, each from an
//              address of its own
//   10/s new   a new connection for every scrape
//   flood      4 clients requesting as fast as they are answered (429 beyond the rate limit)
//
// At a 10 ms poll, floods far above the connection cap, each client reconnecting as soon as it
// is answered (429 and closed, beyond its address's budget):
//   wrk150     wrk -t4 -c150 from 127.0.0.1 (another process; when wrk is installed)
//   wrk500     wrk -t8 -c500
//   churn500   8 threads of this process with 500 connections between them (where wrk is
//              missing)
//   addr1100   the same with 1,100 connections, each from an address of its own (127.1.x.y),
//              more addresses than the endpoint keeps budgets for
//   addr2048   2,048 of them
// and slots100: 100 connections from 127.0.0.1 that each hold a request under way, finishing a
// GET every 9 s and sending the first byte of the next (about 11 requests a second);
// and attack: the endpoint on TLS with a password (bcrypt at cost 10) while 127.0.0.1 floods
// it with wrong passwords over 8 keep-alive TLS connections (reconnecting when turned away)
// and holds 8 more in a TLS handshake trickled a byte every 0.5 s, and 127.0.0.2 scrapes with
// the right password over a new TLS connection each time;
// reporting the poll ticks kept of those due, the largest gap between two ticks, the longest
// wait of an event posted to the windows' thread every 20 ms (a stand-in for the user's input),
// the scrapes of a second address (127.0.0.2, one a second, 2 s timeout; 1 s for addr* and
// slots100) answered, and the endpoint's answers per second.
//
//   metrics_bench [--seconds S] [--flood-seconds S] [--loads NAME,NAME...]
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/windowset.h"
#include "bench_support.h"
#include "monitoring/http_churn.h"
#include "monitoring/metricsserver.h"
#include "monitoring/test_certs.h"
#include "monitoring/tls_client.h"
#include "platform/sdl_joystick.h"
#include "platform/separator.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/message.h"
#include "ui/support/design.h"
#include "ui/support/ktimer.h"
#include "ui/support/title.h"
#include "ui/windows/mainwindow.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(quint16 port, const char* from = "127.0.0.1", int timeoutSeconds = 2) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request and its whole answer; the status, or 0 when the exchange failed.
int scrape(int fd, bool close) {
  const std::string request = std::string("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                              (close ? "Connection: close\r\n" : "") + "\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return 0;
  std::string in;
  char buf[16384];
  size_t headEnd = std::string::npos, length = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    in.append(buf, size_t(n));
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      const size_t at = in.find("Content-Length: ");
      length = at < headEnd ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
    }
    if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length)
      return std::atoi(in.c_str() + 9);
  }
}

struct Load {
  const char* name;
  bool endpoint;
  int scrapesPerSecond;  // 0: none; -1: as fast as answered
  int clients;
  int idle;
  bool newConnections;
};

struct ScrapeStats {
  std::mutex mutex;
  std::vector<double> ms;
  long ok = 0, refused = 0, failed = 0;
};

void scraper(quint16 port, const Load& load, std::atomic<bool>& stop, ScrapeStats& stats) {
  const auto period = load.scrapesPerSecond > 0
                          ? std::chrono::microseconds(1000000 / load.scrapesPerSecond)
                          : std::chrono::microseconds(0);
  int fd = -1;
  auto next = Clock::now();
  while (!stop) {
    if (fd < 0) fd = connectTo(port);
    const auto t0 = Clock::now();
    const int status = fd < 0 ? 0 : scrape(fd, load.newConnections);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    {
      std::lock_guard lock(stats.mutex);
      if (status == 200) {
        ++stats.ok;
        stats.ms.push_back(ms);
      } else if (status == 429) {
        ++stats.refused;
      } else {
        ++stats.failed;
      }
    }
    if (status != 200 || load.newConnections) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (period.count() > 0) {
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<MetricsServer> openServer(Ttgp& main) {
  auto server = std::make_unique<MetricsServer>();
  if (!server->open(IpAddress::loopback(), 0)) return nullptr;
  server->attach(main.cycle());
  return server;
}

// The endpoint on TLS with a password, the attack's target: certificates made now, the
// password's hash at bcrypt's usual cost of 10.
struct AttackTarget {
  TestCerts certs;
  std::string ca;
  // Basic credentials, right and wrong.
  std::string right = "cHJvbWV0aGV1czpyaWdodA==";  // prometheus:right
  std::string wrong = "cHJvbWV0aGV1czp3cm9uZw==";  // prometheus:wrong

  std::unique_ptr<MetricsServer> open(Ttgp& main) {
    if (!certs.ok) {
      std::fprintf(stderr, "%s\n", certs.failure.c_str());
      return nullptr;
    }
    ca = certs.path("ca.crt");
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    crypt_gensalt_rn("$2y$", 10, nullptr, 0, setting, sizeof setting);
    const std::string path = certs.write(
        "web.yml", std::string("tls_server_config:\n  cert_file: server.crt\n  key_file: "
                               "server.key\nbasic_auth_users:\n  prometheus: '") +
                       crypt_r("right", setting, &data) + "'\n");
    std::string error;
    auto access = loadWebAccess(path, error);
    if (!access) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return nullptr;
    }
    auto server = std::make_unique<MetricsServer>(
        MetricsLimits{}, std::make_unique<WebAccessWatch>(path, std::move(access)));
    if (!server->open(IpAddress::loopback(), 0)) return nullptr;
    server->attach(main.cycle());
    return server;
  }
};

// Wrong passwords as fast as they are answered over one keep-alive TLS connection, a new one
// whenever it is turned away.
void guessPasswords(quint16 port, const AttackTarget& target, std::atomic<bool>& stop) {
  while (!stop) {
    TlsClient c(port, target.ca, "127.0.0.1", {}, {}, 2);
    while (!stop && c.ok()) {
      const std::string answer = c.get("/metrics", target.wrong);
      if (answer.size() < 12 || std::atoi(answer.c_str() + 9) != 401) break;
    }
    if (!c.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A TLS handshake that never ends: a handshake record's header, then a byte every half second;
// again as soon as the endpoint closes it.
void trickleHandshake(quint16 port, std::atomic<bool>& stop) {
  const unsigned char header[] = {22, 3, 1, 2, 0};
  while (!stop) {
    const int fd = loopbackConnect(port, "127.0.0.1");
    bool open = fd >= 0 && ::send(fd, header, sizeof header, MSG_NOSIGNAL) == sizeof header;
    for (int i = 0; open && !stop; ++i) {
      for (int w = 0; w < 5 && !stop; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const unsigned char byte = 1;
      open = ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
    }
    if (fd >= 0) ::close(fd);
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The 1 ms table.
bool runLoads(Ttgp& tgp, long& ticks, double seconds, const std::string& only) {
  const Load loads[] = {
      {"off", false, 0, 0, 0, false},     {"quiet", true, 0, 0, 0, false},
      {"10/s", true, 10, 1, 0, false},    {"10/s+idle", true, 10, 1, 60, false},
      {"10/s new", true, 10, 1, 0, true}, {"flood", true, -1, 4, 0, false},
  };
  tgp.setPollInterval(1);
  bool header = false;
  for (const Load& load : loads) {
    if (!only.empty() && only.find("," + std::string(load.name) + ",") == std::string::npos)
      continue;
    if (!header) {
      std::printf("poll 1 ms\n%-10s %9s %8s %8s %9s %9s %9s %7s\n", "load", "ticks/s", "scrapes",
                  "429", "mean ms", "p99 ms", "max ms", "CPU %");
      header = true;
    }
    std::unique_ptr<MetricsServer> server;
    if (load.endpoint && !(server = openServer(tgp))) return false;
    const quint16 port = server ? server->port() : 0;
    // Each from an address of its own, as many stations' silent clients would be.
    std::vector<int> idle;
    for (int i = 0; i < load.idle; ++i) idle.push_back(loopbackConnect(port, loopbackAddress(i)));
    std::atomic<bool> stop{false};
    ScrapeStats stats;
    std::vector<std::thread> clients;
    for (int i = 0; i < load.clients; ++i)
      clients.emplace_back(scraper, port, std::cref(load), std::ref(stop), std::ref(stats));
    runFor(std::min(1.0, seconds / 5));  // settle
    const long ticks0 = ticks;
    long ok0, refused0;
    {
      std::lock_guard lock(stats.mutex);
      stats.ms.clear();
      ok0 = stats.ok;
      refused0 = stats.refused;
    }
    const double cpu0 = cpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    runFor(seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    const long runTicks = ticks - ticks0;
    stop = true;
    std::vector<double> ms;
    long ok, refused, failed;
    {
      std::lock_guard lock(stats.mutex);
      ms = stats.ms;
      ok = stats.ok - ok0;
      refused = stats.refused - refused0;
      failed = stats.failed;
    }
    for (std::thread& t : clients) t.join();
    for (int fd : idle) ::close(fd);
    std::sort(ms.begin(), ms.end());
    double mean = 0;
    for (double v : ms) mean += v;
    mean = ms.empty() ? 0 : mean / ms.size();
    const double p99 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("%-10s %9.1f %8ld %8ld %9.3f %9.3f %9.3f %7.2f\n", load.name, runTicks / wall, ok,
                refused, mean, p99, ms.empty() ? 0 : ms.back(), 100.0 * cpu / wall);
    if (failed > 0) std::printf("           (%ld exchanges failed)\n", failed);
    std::fflush(stdout);
  }
  return true;
}

bool haveWrk() { return std::system("command -v wrk >/dev/null 2>&1") == 0; }

// wrk in a process of its own, its output dropped; returns its process id or -1.
pid_t spawnWrk(int threads, int connections, double seconds, quint16 port) {
  const std::string t = "-t" + std::to_string(threads), c = "-c" + std::to_string(connections),
                    d = "-d" + std::to_string(static_cast<int>(seconds + 0.5)) + "s",
                    url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
  char* argv[] = {const_cast<char*>("wrk"),       const_cast<char*>(t.c_str()),
                  const_cast<char*>(c.c_str()),   const_cast<char*>(d.c_str()),
                  const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "wrk", &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Flood {
  enum Kind { Wrk, Churn, Holders, Attack };
  const char* name;
  Kind kind;
  int threads;
  int connections;
  int addresses;  // 0: all from 127.0.0.1
  int scrapeTimeout;
};

// The 10 ms table.
bool runFloods(Ttgp& tgp, double seconds, const std::string& only) {
  const Flood floods[] = {
      {"wrk150", Flood::Wrk, 4, 150, 0, 2},         {"wrk500", Flood::Wrk, 8, 500, 0, 2},
      {"churn500", Flood::Churn, 8, 500, 0, 2},     {"addr1100", Flood::Churn, 10, 1100, 1100, 1},
      {"addr2048", Flood::Churn, 8, 2048, 2048, 1}, {"slots100", Flood::Holders, 1, 100, 0, 1},
      {"attack", Flood::Attack, 8, 8, 0, 2}};
  const bool wrk = haveWrk();
  tgp.setPollInterval(10);
  bool header = false;
  for (const Flood& flood : floods) {
    if (!only.empty() && only.find("," + std::string(flood.name) + ",") == std::string::npos)
      continue;
    if (flood.kind == Flood::Wrk && !wrk) {
      std::printf("%-10s (wrk is not installed)\n", flood.name);
      continue;
    }
    if (!header) {
      std::printf("poll 10 ms, %.0f s\n%-10s %7s %7s %7s %10s %10s %9s %9s %7s\n", seconds, "load",
                  "due", "ticks", "kept %", "max gap ms", "input ms", "2nd addr", "answers/s",
                  "CPU %");
      header = true;
    }
    AttackTarget target;
    const auto server = flood.kind == Flood::Attack ? target.open(tgp) : openServer(tgp);
    if (!server) return false;
    const quint16 port = server->port();
    runFor(0.5);

    // The ticks, and how long an event posted to the windows' thread waits.
    std::vector<Clock::time_point> tickTimes;
    tickTimes.reserve(static_cast<size_t>(seconds * 200) + 100);
    const auto tickCounter = QObject::connect(tgp.Timer1, &KTimer::timeout, &tgp,
                                              [&] { tickTimes.push_back(Clock::now()); });
    std::atomic<bool> stop{false};
    double inputWait = 0;
    std::thread probe([&] {
      while (!stop) {
        const Clock::time_point sent = Clock::now();
        QMetaObject::invokeMethod(
            &tgp,
            [&inputWait, sent] {
              inputWait =
                  std::max(inputWait,
                           std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::atomic<int> asked{0}, answered{0};
    std::thread second([&] {
      auto next = Clock::now() + std::chrono::milliseconds(500);
      while (!stop) {
        std::this_thread::sleep_until(next);
        next += std::chrono::seconds(1);
        if (stop) break;
        ++asked;
        if (flood.kind == Flood::Attack) {
          TlsClient c(port, target.ca, "127.0.0.2", {}, {}, flood.scrapeTimeout);
          const std::string answer = c.get("/metrics", target.right);
          if (answer.size() > 12 && std::atoi(answer.c_str() + 9) == 200) ++answered;
          continue;
        }
        const int fd = connectTo(port, "127.0.0.2", flood.scrapeTimeout);
        if (fd >= 0 && scrape(fd, true) == 200) ++answered;
        if (fd >= 0) ::close(fd);
      }
    });
    const MetricsSnapshot before = server->snapshot();
    const double cpu0 = cpuSeconds();
    const Clock::time_point begin = Clock::now();
    pid_t pid = -1;
    std::vector<std::thread> clients;
    if (flood.kind == Flood::Wrk) {
      pid = spawnWrk(flood.threads, flood.connections, seconds, port);
      if (pid < 0) return false;
    } else if (flood.kind == Flood::Attack) {
      for (int t = 0; t < flood.threads; ++t)
        clients.emplace_back([&, port] { guessPasswords(port, target, stop); });
      for (int t = 0; t < flood.connections; ++t)
        clients.emplace_back([&, port] { trickleHandshake(port, stop); });
    } else {
      for (int t = 0; t < flood.threads; ++t) {
        const int share = flood.connections / flood.threads;
        std::vector<std::string> from;
        for (int i = 0; i < std::min(share, flood.addresses); ++i)
          from.push_back(loopbackAddress(t * share + i));
        if (from.empty()) from.push_back("127.0.0.1");
        clients.emplace_back([&, port, share, from] {
          if (flood.kind == Flood::Holders)
            httpSlotHolders(port, share, from, std::chrono::seconds(9), stop);
          else
            httpChurn(port, share, stop, from);
        });
      }
    }
    runFor(seconds);
    const Clock::time_point end = Clock::now();
    const double cpu = cpuSeconds() - cpu0;
    const MetricsSnapshot after = server->snapshot();
    stop = true;
    for (std::thread& t : clients) t.join();
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    probe.join();
    second.join();
    QObject::disconnect(tickCounter);
    QCoreApplication::processEvents();

    const double wall = std::chrono::duration<double>(end - begin).count();
    const double due = wall / 0.010;
    double gap = 0;
    Clock::time_point last = begin;
    long kept = 0;
    for (const Clock::time_point t : tickTimes) {
      if (t > end) break;
      gap = std::max(gap, std::chrono::duration<double, std::milli>(t - last).count());
      last = t;
      ++kept;
    }
    uint64_t answers = 0;
    for (size_t i = 0; i < after.httpRequests.size(); ++i)
      answers += after.httpRequests[i].second - before.httpRequests[i].second;
    std::printf("%-10s %7.0f %7ld %7.2f %10.1f %10.1f %6d/%-2d %9.0f %7.1f\n", flood.name, due,
                kept, 100.0 * kept / due, gap, inputWait, answered.load(), asked.load(),
                answers / wall, 100.0 * cpu / wall);
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5, floodSeconds = 20;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--flood-seconds") floodSeconds = std::atof(argv[i + 1]);
    if (arg == "--loads") only = "," + std::string(argv[i + 1]) + ",";
  }
  chooseBenchPlatform();
  QApplication app(argc, argv);
  setUpLikeTheProgram();

  VirtualStick stick;
  if (!stick.plug()) return 1;
  const std::filesystem::path dir = benchFolder("kalorix-metrics-bench");
  const std::filesystem::path cfg = dir / "cfg.ini";
  writeCfg(cfg, 1, 100, true);

  SdlJoystick sdl;
  MovingJoystick joystick(sdl, stick);
  RecordingSounds sounds = silentSounds();
  auto* windows = new WindowSet(joystick, sounds, cfg);
  windows->makeOthers();
  Ttgp* tgp = windows->windows().main;
  tgp->show();
  long ticks = 0;
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] { ++ticks; });

  const bool ok = runLoads(*tgp, ticks, seconds, only) && runFloods(*tgp, floodSeconds, only);
  delete windows;
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
