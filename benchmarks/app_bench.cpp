// Application-level benchmark: the real windows (offscreen unless a platform is given) with an
// SDL virtual joystick whose axes move on every poll tick, run for a fixed time at several poll
// intervals. Reports ticks per second, the period's mean and 99th-percentile error, and the
// process CPU time per second of wall time.
//
//   app_bench [--seconds S] [--intervals 1,10,100] [--chart MS]
#include <SDL2/SDL.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measurement/settings.h"
#include "platform/sdl_joystick.h"
#include "platform/sound.h"
#include "ui/app.h"
#include "ui/grafics.h"
#include "ui/ktimer.h"
#include "ui/pokaz.h"
#include "ui/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SilentSounds : AlarmSounds {
  void playCriticalStop() override {}
  void beep() override {}
};

// Moves the virtual stick's axes before the first read of every tick, then reads through the
// real SDL backend.
class MovingJoystick : public JoystickDriver {
 public:
  MovingJoystick(SdlJoystick& inner, SDL_Joystick* stick) : m_inner(inner), m_stick(stick) {}
  uint32_t joyGetPos(uint32_t id, JoyInfo& info) override {
    if ((m_calls++ & 1) == 0) {
      ++m_step;
      SDL_JoystickSetVirtualAxis(m_stick, 0, static_cast<Sint16>((m_step * 37) % 60000 - 30000));
      SDL_JoystickSetVirtualAxis(m_stick, 1, static_cast<Sint16>((m_step * 53) % 60000 - 30000));
      SDL_JoystickSetVirtualAxis(m_stick, 2, static_cast<Sint16>((m_step * 71) % 60000 - 30000));
    }
    return m_inner.joyGetPos(id, info);
  }

 private:
  SdlJoystick& m_inner;
  SDL_Joystick* m_stick;
  unsigned m_calls = 0;
  int m_step = 0;
};

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void runFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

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
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--intervals") intervals = parseList(argv[i + 1]);
    if (arg == "--chart") chartMs = std::atoi(argv[i + 1]);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  setAppTitle(QStringLiteral("kalorix"));
  QApplication::setFont(designFont());
  refreshDecimalSeparator();
  setErrorReportHandler(
      [](const QString& m) { std::fprintf(stderr, "error: %s\n", qPrintable(m)); });
  setMessageHandler([](const QString& m) { std::fprintf(stderr, "message: %s\n", qPrintable(m)); });

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 3, 2, 0);
  SDL_Joystick* stick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (stick == nullptr) {
    std::fprintf(stderr, "SDL virtual joystick: %s\n", SDL_GetError());
    return 1;
  }

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kalorix-app-bench";
  std::filesystem::create_directories(dir);
  const std::filesystem::path cfg = dir / "cfg.ini";
  {
    std::ofstream out(cfg, std::ios::binary);
    out << "[SOME]\nzader=100\nzader_fx=" << chartMs
        << "\nx_fun=1\ny_fun=1\nz_fun=1\n"
           "ax=0.00152590218966964\nbx=0\nay=0.00152590218966964\nby=0\n"
           "az=0.00152590218966964\nbz=0\nxw1=5\nxw2=95\nyw1=5\nyw2=95\nzw1=5\nzw2=95\n"
           "xgr=1\nygr=1\nzgr=1\n";
  }

  SdlJoystick sdl;
  MovingJoystick joystick(sdl, stick);
  SilentSounds sounds;
  createWindows(joystick, sounds, cfg);
  tgp->show();
  tgp->Button1Click();  // the chart window open and recording

  std::vector<Clock::time_point> stamps;
  stamps.reserve(1 << 20);
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] { stamps.push_back(Clock::now()); });

  std::printf("%8s %10s %10s %12s %12s %10s\n", "interval", "ticks/s", "expected", "mean ms",
              "p99 |err| ms", "CPU %");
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
    std::printf("%8d %10.1f %10.1f %12.4f %12.4f %10.2f\n", ms, stamps.size() / wall, 1000.0 / ms,
                mean, p99, 100.0 * cpu / wall);
    std::fflush(stdout);
  }

  destroyWindows();
  SDL_JoystickClose(stick);
  std::filesystem::remove_all(dir);
  return 0;
}
