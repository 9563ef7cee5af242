#include "evdev_codes.h"

#include <linux/input.h>

#include <charconv>
#include <iterator>

namespace evdevemu {

namespace {

struct Name {
  const char* name;
  int code;
};

#define CODE(c) \
  { #c, c }

// Aliases (BTN_A for BTN_SOUTH) come after the name that is printed.
constexpr Name kAbs[] = {
    CODE(ABS_X),        CODE(ABS_Y),      CODE(ABS_Z),        CODE(ABS_RX),
    CODE(ABS_RY),       CODE(ABS_RZ),     CODE(ABS_THROTTLE), CODE(ABS_RUDDER),
    CODE(ABS_WHEEL),    CODE(ABS_GAS),    CODE(ABS_BRAKE),    CODE(ABS_HAT0X),
    CODE(ABS_HAT0Y),    CODE(ABS_HAT1X),  CODE(ABS_HAT1Y),    CODE(ABS_HAT2X),
    CODE(ABS_HAT2Y),    CODE(ABS_HAT3X),  CODE(ABS_HAT3Y),    CODE(ABS_PRESSURE),
    CODE(ABS_DISTANCE), CODE(ABS_TILT_X), CODE(ABS_TILT_Y),   CODE(ABS_TOOL_WIDTH),
    CODE(ABS_VOLUME),   CODE(ABS_MISC),
};

// clang-format off
constexpr Name kKeys[] = {
    CODE(BTN_0), CODE(BTN_1), CODE(BTN_2), CODE(BTN_3), CODE(BTN_4), CODE(BTN_5),
    CODE(BTN_6), CODE(BTN_7), CODE(BTN_8), CODE(BTN_9), CODE(BTN_LEFT), CODE(BTN_RIGHT),
    CODE(BTN_MIDDLE), CODE(BTN_TRIGGER), CODE(BTN_THUMB), CODE(BTN_THUMB2), CODE(BTN_TOP),
    CODE(BTN_TOP2), CODE(BTN_PINKIE), CODE(BTN_BASE), CODE(BTN_BASE2), CODE(BTN_BASE3),
    CODE(BTN_BASE4), CODE(BTN_BASE5), CODE(BTN_BASE6), CODE(BTN_DEAD), CODE(BTN_SOUTH),
    CODE(BTN_EAST), CODE(BTN_C), CODE(BTN_NORTH), CODE(BTN_WEST), CODE(BTN_Z), CODE(BTN_TL),
    CODE(BTN_TR), CODE(BTN_TL2), CODE(BTN_TR2), CODE(BTN_SELECT), CODE(BTN_START),
    CODE(BTN_MODE), CODE(BTN_THUMBL), CODE(BTN_THUMBR), CODE(BTN_TOUCH), CODE(BTN_DPAD_UP),
    CODE(BTN_DPAD_DOWN), CODE(BTN_DPAD_LEFT), CODE(BTN_DPAD_RIGHT),
    CODE(BTN_TRIGGER_HAPPY1), CODE(BTN_TRIGGER_HAPPY2), CODE(KEY_ESC), CODE(KEY_A),
    CODE(KEY_ENTER), CODE(BTN_A), CODE(BTN_B), CODE(BTN_X), CODE(BTN_Y), CODE(BTN_MISC),
    CODE(BTN_JOYSTICK), CODE(BTN_GAMEPAD),
};
// clang-format on

#undef CODE

template <size_t N>
std::optional<int> lookUp(const Name (&table)[N], const std::string& name, int max) {
  for (const Name& n : table) {
    if (name == n.name) return n.code;
  }
  int code = -1;
  const char* end = name.data() + name.size();
  const int base = name.rfind("0x", 0) == 0 ? 16 : 10;
  const char* begin = name.data() + (base == 16 ? 2 : 0);
  const auto [ptr, ec] = std::from_chars(begin, end, code, base);
  if (ec != std::errc{} || ptr != end || begin == end || code < 0 || code > max) return {};
  return code;
}

template <size_t N>
std::string nameOf(const Name (&table)[N], int code) {
  for (const Name& n : table) {
    if (n.code == code) return n.name;
  }
  return std::to_string(code);
}

}  // namespace

std::optional<int> absCode(const std::string& name) { return lookUp(kAbs, name, ABS_MAX); }
std::optional<int> keyCode(const std::string& name) { return lookUp(kKeys, name, KEY_MAX); }
std::string absName(int code) { return nameOf(kAbs, code); }
std::string keyName(int code) { return nameOf(kKeys, code); }

}  // namespace evdevemu
