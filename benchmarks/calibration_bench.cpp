// The poll rate with the calibration assistant open and capturing: the real windows (offscreen
// unless a platform is given) with an SDL virtual joystick whose axes move on every poll tick,
// at a 1 ms poll, in rounds of the assistant closed, then open and capturing point after point
// (a capture restarted as soon as one ends). Reports ticks per second, the samples the captures
// counted and the process CPU time per second of wall time.
//
//   calibration_bench [--seconds S] [--rounds N] [--interval MS]
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/windowset.h"
#include "bench_support.h"
#include "platform/sdl_joystick.h"
#include "ui/support/ktimer.h"
#include "ui/windows/calibrationwindow.h"
#include "ui/windows/mainwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
  long ticks = 0;
  double wall = 0, cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int rounds = 3;
  int interval = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (arg == "--interval") interval = std::atoi(argv[i + 1]);
  }
  chooseBenchPlatform();
  QApplication app(argc, argv);
  setUpLikeTheProgram();

  VirtualStick stick;
  if (!stick.plug()) return 1;

  const std::filesystem::path dir = benchFolder("kalorix-calibration-bench");
  const std::filesystem::path cfg = dir / "cfg.ini";
  writeCfg(cfg, interval, 100, false);

  SdlJoystick sdl;
  MovingJoystick joystick(sdl, stick);
  RecordingSounds sounds = silentSounds();
  auto* windows = new WindowSet(joystick, sounds, cfg);
  windows->makeOthers();
  Ttgp* tgp = windows->windows().main;
  Tkalib* calibration = windows->windows().calibration;
  tgp->show();

  long ticks = 0;
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] { ++ticks; });
  // While open: a new capture as soon as one ends, each at a reference of its own.
  int captures = 0;
  QTimer restart;
  restart.setInterval(20);
  QObject::connect(&restart, &QTimer::timeout, calibration, [&] {
    if (!calibration->isVisible() || calibration->capturing()) return;
    calibration->referenceEdit->setText(QString::number(++captures * 10));
    calibration->captureButton->click();
  });

  auto measure = [&] {
    runFor(0.5);  // settle
    const long ticks0 = ticks;
    const double cpu0 = cpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    runFor(seconds);
    Round r;
    r.wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    r.cpu = cpuSeconds() - cpu0;
    r.ticks = ticks - ticks0;
    return r;
  };

  std::printf("%-22s %8s %10s %10s %8s %10s\n", "assistant", "ticks", "ticks/s", "expected",
              "points", "CPU %");
  for (int round = 0; round < rounds; ++round) {
    for (bool open : {false, true}) {
      if (open) {
        calibration->openFor(0);
        calibration->captureSeconds->setValue(1);
        restart.start();
      }
      const size_t points0 = calibration->points().size();
      const Round r = measure();
      std::printf("%-22s %8ld %10.1f %10.1f %8zu %10.2f\n", open ? "open, capturing" : "closed",
                  r.ticks, r.ticks / r.wall, 1000.0 / interval,
                  calibration->points().size() - points0, 100.0 * r.cpu / r.wall);
      std::fflush(stdout);
      if (open) {
        restart.stop();
        calibration->close();
      }
    }
  }
  if (!calibration->points().empty())
    std::printf("samples in the last point: %llu\n",
                static_cast<unsigned long long>(calibration->points().back().samples));
  delete windows;
  std::filesystem::remove_all(dir);
  return 0;
}
