#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measurement/joystick.h"

struct _SDL_Joystick;
struct SdlApi;

// A device as SDL lists it.
struct JoystickListing {
  int index = 0;
  std::string guid;  // 32 hexadecimal digits
  std::string name;
  std::string path;  // the event node, or empty
};

// Joystick 1 read through SDL2 in the shape of the game-port driver: axes 0, 1, 2 as SDL's value
// plus 32768 (0..65535), an axis the device lacks as 0, buttons 0 and 1 as bits 0 and 1.
// Answers 6 when SDL's joystick subsystem cannot start and 167 while joystick 1 cannot be read.
//
// Joystick 1 is the device chosen when reading starts: the one `preferred` names (its GUID, or
// the start of its name), or without a preference the first device SDL lists. From then on it is
// that device alone, identified by GUID and name: while it is absent every read answers 167,
// whatever else is plugged in, and when it is plugged in again reading goes on.
class SdlJoystick : public JoystickDriver {
 public:
  // `noMatch` is called once, from the first read, when `preferred` names none of the devices
  // there; the reads wait for it all the same.
  explicit SdlJoystick(std::string preferred = {}, std::function<void()> noMatch = {});
  ~SdlJoystick() override;
  SdlJoystick(const SdlJoystick&) = delete;
  SdlJoystick& operator=(const SdlJoystick&) = delete;

  // Takes a fresh state without blocking. The first call starts SDL's joystick subsystem, so
  // start-up does not wait for the device scan. Only identifier 0 exists; others answer 11.
  uint32_t joyGetPos(uint32_t id, JoyInfo& info) override;

  // `say` is called once, from the first read, with a line (no final newline) when the SDL
  // loaded is of a version whose axis numbering was not tested: the axes are then SDL's own
  // values, with its filter.
  void onUntestedSdl(std::function<void(const std::string&)> say) { m_untested = std::move(say); }

  std::array<AxisScale, 3> axisScales() const override;
  void setReadingScale(int axis, std::optional<AxisScale> scale) override;

  // The devices SDL lists now; nothing when its joystick subsystem cannot start.
  std::optional<std::vector<JoystickListing>> devices();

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
  const SdlApi* m_sdl = nullptr;
  _SDL_Joystick* m_joy = nullptr;
  int m_axes = 0;
  int m_buttons = 0;
  const std::string m_preferred;
  const std::function<void()> m_noMatch;
  bool m_looked = false;  // a device has been looked for
  // Joystick 1, once chosen: only a device of this GUID and name is read.
  bool m_known = false;
  std::array<uint8_t, 16> m_guid{};
  std::string m_name;
  // Our own descriptor of the device's event node, or -1.
  int m_evdev = -1;
  std::array<EvdevAxis, 3> m_evdevAxes{};
  // The scales node values are spread from instead of the device's own, where set.
  std::array<std::optional<AxisScale>, 3> m_readingScales{};
  // This SDL numbers its axes as evdevAxisCodes expects, so the event node may be read.
  bool m_evdevAllowed = false;
  std::function<void(const std::string&)> m_untested;
  std::string m_untestedLine;  // said once from the first read, when not empty
};

// Whether `preferred` names the device: its GUID text (any case) or the start of its name (Latin
// and Cyrillic letters in any case).
bool namesJoystick(const std::string& preferred, const std::string& guid, const std::string& name);

// SDL's Linux driver puts an evdev axis value onto -32768..32767 like this (without dead zones);
// we compute the same, so a value read from the event node matches what SDL would report.
int32_t sdlAxisFromEvdev(int value, int minimum, int maximum);

// Whether SDL of this version numbers its axes as evdevAxisCodes expects: verified on the 2.26
// series. For any other, reading the event node could give another code's value than SDL's axis.
bool sdlAxisNumberingTested(int major, int minor);

// The evdev codes behind SDL's axes 0, 1, 2 given a device's EV_ABS bits and the number of axes
// SDL made of them: SDL numbers the axes in code order, but leaves out the hats it takes for
// digital ones and, next to such hats, further codes. When SDL made an axis of every code (all
// but ABS_MAX itself) they are all known; otherwise those from the first hat code on get -1.
std::array<int, 3> evdevAxisCodes(const unsigned long* absBits, size_t words, int sdlAxes = -1);
