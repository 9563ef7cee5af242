#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Position record of a joystick, as the game-port driver reports it.
struct JoyInfo {
  uint32_t wXpos = 0;
  uint32_t wYpos = 0;
  uint32_t wZpos = 0;
  uint32_t wButtons = 0;  // bit 0: button 1, bit 1: button 2
};

// The readings an axis can give.
inline constexpr int32_t kReadingMin = 0;
inline constexpr int32_t kReadingMax = 65535;

// Result codes of a read.
inline constexpr uint32_t JOYERR_NOERROR = 0;
inline constexpr uint32_t MMSYSERR_NODRIVER = 6;
inline constexpr uint32_t MMSYSERR_INVALPARAM = 11;
inline constexpr uint32_t JOYERR_UNPLUGGED = 167;

// The scale an axis's readings are on.
struct AxisScale {
  enum class Source : uint8_t {
    Missing,  // the device has no such axis: it reads 0
    Sdl,      // SDL's own values, on a scale only SDL knows
    Node,     // the event node's values from `minimum` to `maximum`, spread over 0..65535
  };
  Source source = Source::Sdl;
  int32_t minimum = 0;
  int32_t maximum = 0;
  bool operator==(const AxisScale&) const = default;
};

// The joystick driver the poll tick reads.
class JoystickDriver {
 public:
  virtual ~JoystickDriver() = default;
  // Reads joystick `id` (0 is joystick 1) into `info`; returns a result code, 0 on success.
  // Never blocks.
  virtual uint32_t joyGetPos(uint32_t id, JoyInfo& info) = 0;
  // The device's own scales of axes X, Y, Z (wXpos, wYpos, wZpos) as of the last successful
  // read; a driver that cannot tell gives SDL's.
  virtual std::array<AxisScale, 3> axisScales() const { return {}; }
  // From now on axis 0..2's node values are spread over 0..65535 from `scale` rather than from
  // the device's own scale (nothing: the device's own again), clamped to 0..65535. An axis whose
  // values are not read from its node, or a `scale` that is not a node's, is left as it is.
  virtual void setReadingScale(int /*axis*/, std::optional<AxisScale> /*scale*/) {}
};
