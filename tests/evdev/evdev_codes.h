#pragma once

// Names of the event codes a joystick uses, as in <linux/input-event-codes.h>.

#include <optional>
#include <string>

namespace evdevemu {

// "ABS_Y" or a number; nothing for an unknown name.
std::optional<int> absCode(const std::string& name);
// "BTN_TRIGGER", "KEY_A" or a number.
std::optional<int> keyCode(const std::string& name);
std::string absName(int code);
std::string keyName(int code);

}  // namespace evdevemu
