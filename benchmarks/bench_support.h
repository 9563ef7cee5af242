#pragma once

// What the application benchmarks and the soak run share: the program's set-up, a virtual SDL
// joystick that can be plugged in and out, a driver that moves its axes on every poll tick, and
// small helpers.
#include <SDL2/SDL.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "fakes/recording_sounds.h"
#include "measurement/joystick.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/message.h"

// Before the application: offscreen unless a platform is given.
inline void chooseBenchPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// After it: what the program sets up before its windows, with reports and messages printed
// instead of shown.
inline void setUpLikeTheProgram() {
  setUpApplication(QStringLiteral("kalorix"));
  setErrorReportHandler(
      [](const QString& m) { std::fprintf(stderr, "error: %s\n", qPrintable(m)); });
  setMessageHandler([](const QString& m) { std::fprintf(stderr, "message: %s\n", qPrintable(m)); });
}

// The sounds the windows run with: none.
inline RecordingSounds silentSounds() {
  RecordingSounds sounds;
  sounds.quiet = true;
  return sounds;
}

// A virtual joystick with three axes and two buttons. SDL's joystick subsystem is started here
// (it counts its users, so the backend starting it again is fine).
class VirtualStick {
 public:
  VirtualStick() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    m_ready = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (!m_ready) std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
  }
  ~VirtualStick() { unplug(); }

  bool plug() {
    if (!m_ready) return false;
    if (m_handle != nullptr) return true;
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 3, 2, 0);
    if (index >= 0) m_handle = SDL_JoystickOpen(index);
    if (m_handle == nullptr) std::fprintf(stderr, "SDL virtual joystick: %s\n", SDL_GetError());
    return m_handle != nullptr;
  }

  void unplug() {
    if (m_handle == nullptr) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(m_handle);
    SDL_JoystickClose(m_handle);
    m_handle = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }

  bool plugged() const { return m_handle != nullptr; }

  // Sets all three axes to values that differ from step to step.
  void move(int step) {
    if (m_handle == nullptr) return;
    SDL_JoystickSetVirtualAxis(m_handle, 0, static_cast<Sint16>((step * 37) % 60000 - 30000));
    SDL_JoystickSetVirtualAxis(m_handle, 1, static_cast<Sint16>((step * 53) % 60000 - 30000));
    SDL_JoystickSetVirtualAxis(m_handle, 2, static_cast<Sint16>((step * 71) % 60000 - 30000));
    SDL_JoystickSetVirtualButton(m_handle, 0, (step / 64) % 2 ? SDL_PRESSED : SDL_RELEASED);
  }

 private:
  bool m_ready = false;
  SDL_Joystick* m_handle = nullptr;
};

// Moves the stick before the first of the two reads of every poll tick, then reads through the
// real driver.
class MovingJoystick : public JoystickDriver {
 public:
  MovingJoystick(JoystickDriver& inner, VirtualStick& stick) : m_inner(inner), m_stick(stick) {}
  uint32_t joyGetPos(uint32_t id, JoyInfo& info) override {
    if ((m_calls++ & 1) == 0) m_stick.move(++m_step);
    return m_inner.joyGetPos(id, info);
  }

 private:
  JoystickDriver& m_inner;
  VirtualStick& m_stick;
  unsigned m_calls = 0;
  int m_step = 0;
};

inline double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs the event loop for `seconds`.
inline void runFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// A folder of the benchmark's own in the system's temporary folder, made if missing.
inline std::filesystem::path benchFolder(const char* name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// A calibration of kind 1 on all channels, mapping the axis range onto 0..100 degrees.
inline void writeCfg(const std::filesystem::path& file, int pollMs, int chartMs, bool alarms) {
  std::ofstream out(file, std::ios::binary);
  out << "[SOME]\nzader=" << pollMs << "\nzader_fx=" << chartMs
      << "\nx_fun=1\ny_fun=1\nz_fun=1\n"
         "ax=0.00152590218966964\nbx=0\nay=0.00152590218966964\nby=0\n"
         "az=0.00152590218966964\nbz=0\nxw1=20\nxw2=80\nyw1=20\nyw2=80\nzw1=20\nzw2=80\n"
         "xgr=1\nygr=1\nzgr=1\n"
      << "xw=" << alarms << "\nyw=" << alarms << "\nzw=" << alarms << "\n";
}

// Resident memory of this process in kB, or -1.
inline long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// One turn of a benchmark: ticks per second and the process's CPU time per second of wall time.
struct Turn {
  double ticksPerSecond;
  double cpuPercent;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
