#pragma once

// Driving the emulated event devices from a test or from evdev-ctl: describe a device, move its
// axes, press its buttons, pull it out and plug it back. The program under test sees the changes
// through the preloaded library (evdev_preload.cpp), in the same process or in another one.

#include <linux/input.h>

#include <string>
#include <utility>
#include <vector>

#include "evdev_state.h"

namespace evdevemu {

struct AxisDescription {
  int code = ABS_X;
  int minimum = 0;
  int maximum = 0;
  int fuzz = 0;
  int flat = 0;
  int resolution = 0;
  int value = 0;
};

struct DeviceDescription {
  std::string name;
  input_id id{BUS_USB, 0x1209, 0x0001, 0x0100};
  std::string phys;  // empty: none
  std::string uniq;  // empty: none
  std::vector<int> keys;
  std::vector<AxisDescription> axes;
  // Every EVIOCGABS of an axis finds it moved by a step, with the event frame sent.
  bool sweep = false;
};

class Control {
 public:
  // A new, empty state at `path`.
  static Control create(const std::string& path);
  // The state already at `path`.
  static Control open(const std::string& path);

  const std::string& path() const { return m_path; }

  // Adds /dev/input/event<number>, plugged in unless told otherwise. Throws when the number is
  // in use or the description does not fit.
  void add(int number, const DeviceDescription& description, bool plugged = true);
  // Removes every device (the folder's time moves, as for an unplug).
  void clear();

  // One frame with all of these axis values.
  void setAxes(int number, const std::vector<std::pair<int, int>>& values);
  void setAxis(int number, int code, int value) { setAxes(number, {{code, value}}); }
  void setKey(int number, int code, bool down);
  void unplug(int number);
  void plug(int number);
  void setSweep(int number, bool on);

  // The value the kernel holds for an axis (after its fuzz filter).
  int axis(int number, int code) const;
  bool plugged(int number) const;
  // Numbers of the devices there are.
  std::vector<int> devices() const;
  // A few lines on each device: name, ids, buttons held, axis values.
  std::string describe() const;

 private:
  Control(std::string path, State* state) : m_path(std::move(path)), m_state(state) {}
  Device& device(int number) const;

  std::string m_path;
  State* m_state;
};

}  // namespace evdevemu
