#include "platform/sdl_joystick.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t kBitsPerWord = sizeof(unsigned long) * CHAR_BIT;

bool testBit(const unsigned long* bits, size_t words, int bit) {
  const auto b = static_cast<size_t>(bit);
  return b / kBitsPerWord < words && ((bits[b / kBitsPerWord] >> (b % kBitsPerWord)) & 1ul) != 0;
}

std::array<uint8_t, 16> guidOf(const SDL_JoystickGUID& guid) {
  std::array<uint8_t, 16> out{};
  static_assert(sizeof(guid.data) == 16);
  std::memcpy(out.data(), guid.data, out.size());
  return out;
}

}  // namespace

int32_t sdlAxisFromEvdev(int value, int minimum, int maximum) {
  int v = value;
  if (minimum != maximum) {
    // The same float steps as SDL, so both give the same number.
    const float valueRange = static_cast<float>(maximum - minimum);
    const float outputRange = static_cast<float>(SDL_JOYSTICK_AXIS_MAX - SDL_JOYSTICK_AXIS_MIN);
    const float scale = outputRange / valueRange;
    v = static_cast<int>(std::floor(static_cast<float>(value - minimum) * scale +
                                    static_cast<float>(SDL_JOYSTICK_AXIS_MIN) + 0.5f));
  }
  if (v < SDL_JOYSTICK_AXIS_MIN) return SDL_JOYSTICK_AXIS_MIN;
  if (v > SDL_JOYSTICK_AXIS_MAX) return SDL_JOYSTICK_AXIS_MAX;
  return v;
}

std::array<int, 3> evdevAxisCodes(const unsigned long* absBits, size_t words, int sdlAxes) {
  int present = 0;
  for (int code = 0; code < ABS_MAX; ++code) present += testBit(absBits, words, code);
  const int end = present == sdlAxes ? ABS_MAX : ABS_HAT0X;
  std::array<int, 3> codes{-1, -1, -1};
  size_t n = 0;
  for (int code = 0; code < end && n < codes.size(); ++code) {
    if (testBit(absBits, words, code)) codes[n++] = code;
  }
  return codes;
}

SdlJoystick::~SdlJoystick() {
  closeDevice();
  if (m_init == Init::Ready) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

bool SdlJoystick::initialise() {
  if (m_init == Init::NotYet) {
    // Without this SDL turns SIGINT and SIGTERM into quit events nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Readings go on while none of the windows has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) {
      m_init = Init::Ready;
      // No joystick events: they would pile up in a queue nobody drains. Every read calls
      // SDL_JoystickUpdate instead, which also notices devices coming and going.
      SDL_JoystickEventState(SDL_IGNORE);
      SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_JOYBATTERYUPDATED);
    } else {
      m_init = Init::Failed;
    }
  }
  return m_init == Init::Ready;
}

bool SdlJoystick::openDevice() {
  const int count = SDL_NumJoysticks();
  if (count <= 0) return false;
  int index = 0;
  if (m_known) {
    for (int i = 0; i < count; ++i) {
      const char* name = SDL_JoystickNameForIndex(i);
      if (guidOf(SDL_JoystickGetDeviceGUID(i)) == m_guid && m_name == (name ? name : "")) {
        index = i;
        break;
      }
    }
  }
  m_joy = SDL_JoystickOpen(index);
  if (m_joy == nullptr) return false;
  const char* name = SDL_JoystickName(m_joy);
  m_known = true;
  m_guid = guidOf(SDL_JoystickGetGUID(m_joy));
  m_name = name ? name : "";
  m_axes = SDL_JoystickNumAxes(m_joy);
  m_buttons = SDL_JoystickNumButtons(m_joy);
  // SDL_JoystickOpen has read the device once already, so the first reading is fresh.
  openEvdev();
  return true;
}

// SDL keeps an axis at its value from the time of opening until it moves by more than 409
// counts, which would freeze a slowly drifting thermometer. SDL offers no way around that, but it
// names the event node, and the kernel's own current value is read from there.
void SdlJoystick::openEvdev() {
  m_evdevAxes = {};
  const char* path = SDL_JoystickPath(m_joy);
  if (path == nullptr || std::strncmp(path, "/dev/input/event", 16) != 0) return;
  // With dead zones SDL scales differently; leave it to SDL then.
  if (SDL_GetHintBoolean(SDL_HINT_LINUX_JOYSTICK_DEADZONES, SDL_FALSE)) return;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  unsigned long absBits[(ABS_MAX + kBitsPerWord) / kBitsPerWord] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof absBits), absBits) < 0) {
    ::close(fd);
    return;
  }
  const std::array<int, 3> codes = evdevAxisCodes(absBits, std::size(absBits), m_axes);
  for (int i = 0; i < 3 && i < m_axes; ++i) {
    input_absinfo abs{};
    if (codes[i] < 0 || ::ioctl(fd, EVIOCGABS(codes[i]), &abs) < 0) break;
    m_evdevAxes[i] = {codes[i], abs.minimum, abs.maximum};
  }
  if (m_evdevAxes[0].code < 0) {
    ::close(fd);
    return;
  }
  m_evdev = fd;
}

void SdlJoystick::closeDevice() {
  if (m_evdev >= 0) ::close(m_evdev);
  m_evdev = -1;
  m_evdevAxes = {};
  if (m_joy != nullptr) SDL_JoystickClose(m_joy);
  m_joy = nullptr;
  m_axes = m_buttons = 0;
}

bool SdlJoystick::readAxes(JoyInfo& info) {
  uint32_t* const out[3] = {&info.wXpos, &info.wYpos, &info.wZpos};
  for (int i = 0; i < 3; ++i) {
    if (i >= m_axes) {
      *out[i] = 0;
      continue;
    }
    int32_t v;
    if (m_evdevAxes[i].code >= 0) {
      input_absinfo abs{};
      // The node failing means the device is going away.
      if (::ioctl(m_evdev, EVIOCGABS(m_evdevAxes[i].code), &abs) < 0) return false;
      v = sdlAxisFromEvdev(abs.value, m_evdevAxes[i].minimum, m_evdevAxes[i].maximum);
    } else {
      v = SDL_JoystickGetAxis(m_joy, i);
    }
    *out[i] = static_cast<uint32_t>(v + 32768);
  }
  return true;
}

uint32_t SdlJoystick::joyGetPos(uint32_t id, JoyInfo& info) {
  if (id != 0) return MMSYSERR_INVALPARAM;
  if (!initialise()) return MMSYSERR_NODRIVER;
  SDL_JoystickUpdate();
  // A handle stays dead once its device is gone, even when the device comes back; and SDL
  // reports a leaving device's axes as 0 first, which must never reach the conversion.
  if (m_joy != nullptr && !SDL_JoystickGetAttached(m_joy)) closeDevice();
  if (m_joy == nullptr && !openDevice()) return JOYERR_UNPLUGGED;
  JoyInfo read;
  if (!readAxes(read)) {
    closeDevice();
    return JOYERR_UNPLUGGED;
  }
  read.wButtons = (m_buttons > 0 && SDL_JoystickGetButton(m_joy, 0) ? 1u : 0u) |
                  (m_buttons > 1 && SDL_JoystickGetButton(m_joy, 1) ? 2u : 0u);
  info = read;
  return JOYERR_NOERROR;
}
