#pragma once

#include <cstdint>
#include <string_view>

// The alarm states of ISA-18.2.
enum class AlarmPhase : uint8_t {
  Normal,          // not raised, nothing to acknowledge
  Unacknowledged,  // raised, not acknowledged
  Acknowledged,    // raised and acknowledged
  Returned,        // its condition ended before it was acknowledged
};

// The state's name where other programs read it: "normal", "unacknowledged", "acknowledged",
// "returned_unacknowledged".
constexpr std::string_view alarmPhaseCode(AlarmPhase phase) {
  switch (phase) {
    case AlarmPhase::Unacknowledged:
      return "unacknowledged";
    case AlarmPhase::Acknowledged:
      return "acknowledged";
    case AlarmPhase::Returned:
      return "returned_unacknowledged";
    case AlarmPhase::Normal:
      break;
  }
  return "normal";
}
