#pragma once

#include <filesystem>

class AlarmSounds;
class JoystickDriver;
class Tabaut;
class Tdrjoy;
class Tgraf;
class Ttgp;
class Tustan;

// The five windows of the program, each set as soon as its object exists (before its creation
// handler runs). `ready` once all five exist: no poll tick is handled before.
struct Windows {
  Ttgp* main = nullptr;
  Tustan* settings = nullptr;
  Tgraf* chart = nullptr;
  Tdrjoy* joyError = nullptr;
  Tabaut* about = nullptr;
  bool ready = false;
};

// Owns the five windows and hands each what it uses when it is made: the main window gets the
// joystick driver, the sounds and cfg.ini; the settings window gets the main window (as the host
// of the settings file) and cfg.ini; each gets the others it reaches. They are created in the
// order main, settings, chart, joystick error, About, each followed by its creation handler (a
// failing handler is reported and start-up goes on), all hidden, and destroyed in the reverse
// order. The driver and the sounds must outlive the set.
class WindowSet {
 public:
  WindowSet(JoystickDriver& joystick, AlarmSounds& sounds, std::filesystem::path cfgFile);
  ~WindowSet();
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;

  const Windows& windows() const { return m_windows; }
  Ttgp& main() const { return *m_windows.main; }

 private:
  Windows m_windows;
};
