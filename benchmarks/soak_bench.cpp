// Soak run: the real windows (offscreen unless a platform is given) and the real sounds, polling
// at 1 ms with alarms on, while a virtual joystick is plugged in for a few seconds and pulled
// out for a few more, over and over. Prints resident memory, ticks and reports as it goes.
//
//   soak_bench [--seconds S] [--poll MS] [--plugged S] [--unplugged S] [--every S]
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/windowset.h"
#include "bench_support.h"
#include "platform/canberra_sound.h"
#include "platform/sdl_joystick.h"
#include "platform/separator.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/message.h"
#include "ui/support/design.h"
#include "ui/support/ktimer.h"
#include "ui/support/title.h"
#include "ui/windows/mainwindow.h"

int main(int argc, char** argv) {
  double seconds = 3600, plugged = 3, unplugged = 2, every = 60;
  int pollMs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (arg == "--seconds") seconds = v;
    if (arg == "--poll") pollMs = static_cast<int>(v);
    if (arg == "--plugged") plugged = v;
    if (arg == "--unplugged") unplugged = v;
    if (arg == "--every") every = v;
  }
  chooseBenchPlatform();
  QApplication app(argc, argv);
  setUpLikeTheProgram();
  long reports = 0, messages = 0;
  setErrorReportHandler([&](const QString& m) {
    if (reports++ < 10) std::fprintf(stderr, "error report: %s\n", qPrintable(m));
  });
  setMessageHandler([&](const QString&) { ++messages; });

  VirtualStick stick;
  if (!stick.plug()) return 1;
  const std::filesystem::path dir = benchFolder("kalorix-soak");
  writeCfg(dir / "cfg.ini", pollMs, 100, true);

  SdlJoystick sdl;
  MovingJoystick joystick(sdl, stick);
  CanberraSounds sounds("kalorix");
  auto* windows = new WindowSet(joystick, sounds, dir / "cfg.ini");
  windows->makeOthers();
  Ttgp* tgp = windows->windows().main;
  tgp->show();
  tgp->Button1Click();  // chart open
  tgp->Button2Click();  // settings open: raw readings drawn too

  long ticks = 0, plugs = 0;
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] { ++ticks; });

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

  // Plugging and pulling on a timer of its own, as a user at the cable would.
  QTimer cable;
  cable.setSingleShot(true);
  QObject::connect(&cable, &QTimer::timeout, &app, [&] {
    if (stick.plugged()) {
      stick.unplug();
      cable.start(static_cast<int>(unplugged * 1000));
    } else {
      stick.plug();
      ++plugs;
      cable.start(static_cast<int>(plugged * 1000));
    }
  });
  cable.start(static_cast<int>(plugged * 1000));

  std::printf("%10s %10s %12s %8s %8s\n", "seconds", "rss kB", "ticks", "plugs", "reports");
  const long rss0 = residentKb();
  std::printf("%10.0f %10ld %12ld %8ld %8ld\n", 0.0, rss0, ticks, plugs, reports);
  long peak = rss0;
  while (elapsed() < seconds) {
    runFor(std::min(every, seconds - elapsed()));
    const long rss = residentKb();
    if (rss > peak) peak = rss;
    std::printf("%10.0f %10ld %12ld %8ld %8ld\n", elapsed(), rss, ticks, plugs, reports);
    std::fflush(stdout);
  }
  std::printf("peak rss %ld kB, growth %+ld kB after %.0f s, %.1f ticks/s, %ld messages\n", peak,
              residentKb() - rss0, elapsed(), ticks / elapsed(), messages);

  delete windows;
  std::filesystem::remove_all(dir);
  return 0;
}
