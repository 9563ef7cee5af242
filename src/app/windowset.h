#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "ui/windows/windows.h"

class AlarmSounds;
class JoystickDriver;

// Owns the seven windows and hands each what it uses when it is made: the main window gets the
// joystick driver, the sounds (for its poll cycle) and cfg.ini; the settings window gets the main
// window (as the host of the settings file) and cfg.ini; the calibration assistant gets the poll
// cycle, cfg.ini and the settings window as its ChannelSettings; each gets the others it
// reaches, and what one window tells another is wired here. They are created in the order main,
// settings, chart, joystick error, About, each followed by its creation handler (a failing
// handler is reported and start-up goes on), all hidden, and destroyed in the reverse order. The
// calibration assistant is made after About and follows every poll tick; «Датчики и тревоги»
// last, handing what it applies to the main window. The driver and the sounds must outlive the
// set.
class WindowSet {
 public:
  // Makes the main window; the others come with makeOthers(). What the windows say on standard
  // error goes to `standardError` (by default straight there).
  WindowSet(JoystickDriver& joystick, AlarmSounds& sounds, std::filesystem::path cfgFile,
            std::function<void(const std::string&)> standardError = {});
  ~WindowSet();
  // Makes the settings, chart, joystick error and About windows and the calibration assistant;
  // no poll tick is handled before. Once: the program shows the main window first, so that it is
  // on the screen while the hidden others are made (buttons and keys are not handled before the
  // event loop runs, nor while a start-up message is up).
  void makeOthers();
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;

  // Shows the calibration assistant for the channel it last had (X at first).
  void openCalibration();
  // Shows «Датчики и тревоги» with the settings in force.
  void openSensors();

  const Windows& windows() const { return m_windows; }
  Ttgp& main() const { return *m_windows.main; }

 private:
  Windows m_windows;
  std::filesystem::path m_cfgFile;
};
