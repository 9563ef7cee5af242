#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/joystick.h"

struct _SDL_Joystick;

// Joystick 1 read through SDL2 in the shape of the game-port driver: axes 0, 1, 2 as SDL's value
// plus 32768 (0..65535), an axis the device lacks as 0, buttons 0 and 1 as bits 0 and 1.
// Answers 6 when SDL's joystick subsystem cannot start and 167 while no device can be read.
class SdlJoystick : public JoystickDriver {
 public:
  SdlJoystick() = default;
  ~SdlJoystick() override;
  SdlJoystick(const SdlJoystick&) = delete;
  SdlJoystick& operator=(const SdlJoystick&) = delete;

  // Takes a fresh state without blocking. The first call starts SDL's joystick subsystem, so
  // start-up does not wait for the device scan. Only identifier 0 exists; others answer 11.
  uint32_t joyGetPos(uint32_t id, JoyInfo& info) override;

 private:
  struct EvdevAxis {
    int code = -1;  // evdev axis code behind SDL's axis, or -1: SDL's own value is read
    int minimum = 0;
    int maximum = 0;
  };

  bool initialise();
  bool openDevice();
  void closeDevice();
  void openEvdev();
  bool readAxes(JoyInfo& info);

  enum class Init { NotYet, Ready, Failed };
  Init m_init = Init::NotYet;
  _SDL_Joystick* m_joy = nullptr;
  int m_axes = 0;
  int m_buttons = 0;
  // The device that joystick 1 last was, so the same one is taken again when it comes back.
  bool m_known = false;
  std::array<uint8_t, 16> m_guid{};
  std::string m_name;
  // Our own descriptor of the device's event node, or -1.
  int m_evdev = -1;
  std::array<EvdevAxis, 3> m_evdevAxes{};
};

// SDL's Linux driver puts an evdev axis value onto -32768..32767 like this (without dead zones);
// we compute the same, so a value read from the event node matches what SDL would report.
int32_t sdlAxisFromEvdev(int value, int minimum, int maximum);

// The evdev codes behind SDL's axes 0, 1, 2 given a device's EV_ABS bits and the number of axes
// SDL made of them: SDL numbers the axes in code order, but leaves out the hats it takes for
// digital ones and, next to such hats, further codes. When SDL made an axis of every code (all
// but ABS_MAX itself) they are all known; otherwise those from the first hat code on get -1.
std::array<int, 3> evdevAxisCodes(const unsigned long* absBits, size_t words, int sdlAxes = -1);
