// The monitoring endpoint under load: the real windows (offscreen unless a platform is given)
// polling an SDL virtual joystick every 1 ms, while client threads scrape /metrics over
// loopback. Reports poll ticks per second, scrape latency and the process CPU per second of wall
// time, for each load:
//   off        no endpoint
//   quiet      the endpoint open, nobody scraping
//   10/s       one keep-alive client scraping every 100 ms (as Prometheus does)
//   10/s+idle  the same with 60 more clients connected that never send anything
//   10/s new   a new connection for every scrape
//   flood      4 clients requesting as fast as they are answered (429 beyond the rate limit)
//
//   metrics_bench [--seconds S] [--loads NAME,NAME...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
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

#include "bench_support.h"
#include "platform/sdl_joystick.h"
#include "ui/design.h"
#include "ui/errorreport.h"
#include "ui/ktimer.h"
#include "ui/message.h"
#include "ui/metricsserver.h"
#include "ui/pokaz.h"
#include "ui/separator.h"
#include "ui/title.h"
#include "ui/windowset.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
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

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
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
  SilentSounds sounds;
  auto* windows = new WindowSet(joystick, sounds, cfg);
  Ttgp* tgp = windows->windows().main;
  tgp->show();
  long ticks = 0;
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] { ++ticks; });

  const Load loads[] = {
      {"off", false, 0, 0, 0, false},     {"quiet", true, 0, 0, 0, false},
      {"10/s", true, 10, 1, 0, false},    {"10/s+idle", true, 10, 1, 60, false},
      {"10/s new", true, 10, 1, 0, true}, {"flood", true, -1, 4, 0, false},
  };
  std::printf("%-10s %9s %8s %8s %9s %9s %9s %7s\n", "load", "ticks/s", "scrapes", "429", "mean ms",
              "p99 ms", "max ms", "CPU %");
  for (const Load& load : loads) {
    if (!only.empty() && only.find("," + std::string(load.name) + ",") == std::string::npos)
      continue;
    std::unique_ptr<MetricsServer> server;
    if (load.endpoint) {
      server = std::make_unique<MetricsServer>(*tgp);
      if (!server->open(QHostAddress::LocalHost, 0)) return 1;
    }
    const quint16 port = server ? server->port() : 0;
    std::vector<int> idle;
    for (int i = 0; i < load.idle; ++i) idle.push_back(connectTo(port));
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
    // The clients finish their last exchange while the loop still serves them.
    QEventLoop loop;
    std::thread joiner([&] {
      for (std::thread& t : clients) t.join();
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!clients.empty()) loop.exec();
    joiner.join();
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

  delete windows;
  std::filesystem::remove_all(dir);
  return 0;
}
