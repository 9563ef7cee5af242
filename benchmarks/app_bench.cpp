// Application-level benchmark: the real windows (offscreen unless a platform is given) with an
// SDL virtual joystick whose axes move on every poll tick, run for a fixed time at several poll
// intervals. Reports ticks per second, the period's mean and 99th-percentile error, and the
// process CPU time per second of wall time. With --sensors 1 the three channels' sensors are
// watched.
//
//   app_bench [--seconds S] [--intervals 1,10,100] [--chart MS] [--sensors 0|1]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/windowset.h"
#include "bench_support.h"
#include "measurement/settings.h"
#include "platform/sdl_joystick.h"
#include "platform/separator.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/message.h"
#include "ui/support/design.h"
#include "ui/support/ktimer.h"
#include "ui/support/title.h"
#include "ui/windows/chartwindow.h"
#include "ui/windows/mainwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> parseList(const std::string& text) {
  std::vector<int> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(std::atoi(text.substr(pos, comma - pos).c_str()));
    pos = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::vector<int> intervals{1, 10, 100};
  int chartMs = 100;
  bool sensors = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--intervals") intervals = parseList(argv[i + 1]);
    if (arg == "--chart") chartMs = std::atoi(argv[i + 1]);
    if (arg == "--sensors") sensors = std::atoi(argv[i + 1]) != 0;
  }
  chooseBenchPlatform();
  QApplication app(argc, argv);
  setUpLikeTheProgram();

  VirtualStick stick;
  if (!stick.plug()) return 1;

  const std::filesystem::path dir = benchFolder("kalorix-app-bench");
  const std::filesystem::path cfg = dir / "cfg.ini";
  writeCfg(cfg, 100, chartMs, false);
  if (sensors) std::ofstream(cfg, std::ios::app) << "[sensors]\nwatch_x=1\nwatch_y=1\nwatch_z=1\n";

  SdlJoystick sdl;
  MovingJoystick joystick(sdl, stick);
  RecordingSounds sounds = silentSounds();
  auto* windows = new WindowSet(joystick, sounds, cfg);
  windows->makeOthers();
  Ttgp* tgp = windows->windows().main;
  tgp->show();
  tgp->Button1Click();  // the chart window open and recording

  long allTicks = 0;  // settling included, for counts of the whole run
  std::vector<Clock::time_point> stamps;
  stamps.reserve(1 << 20);
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] {
    ++allTicks;
    stamps.push_back(Clock::now());
  });

  std::printf("%8s %8s %10s %10s %12s %12s %10s\n", "interval", "ticks", "ticks/s", "expected",
              "mean ms", "p99 |err| ms", "CPU %");
  for (int ms : intervals) {
    tgp->Timer1->setInterval(ms);
    runFor(std::min(1.0, seconds / 5));  // settle
    stamps.clear();
    const double cpu0 = cpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    runFor(seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;

    std::vector<double> errors;
    double sum = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
      const double period =
          std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count();
      sum += period;
      errors.push_back(std::fabs(period - ms));
    }
    std::sort(errors.begin(), errors.end());
    const double mean = errors.empty() ? 0 : sum / errors.size();
    const double p99 =
        errors.empty() ? 0 : errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
    std::printf("%8d %8zu %10.1f %10.1f %12.4f %12.4f %10.2f\n", ms, stamps.size(),
                stamps.size() / wall, 1000.0 / ms, mean, p99, 100.0 * cpu / wall);
    std::fflush(stdout);
  }

  std::printf("all poll ticks: %ld\n", allTicks);
  delete windows;
  std::filesystem::remove_all(dir);
  return 0;
}
