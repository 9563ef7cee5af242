/*
 * Creates, changes and reports on emulated input devices kept in a mapped state that other
 * processes may be using as well. Control holds the path and a pointer to that state. Each
 * operation on the devices takes a Locked on the state first, finds its device by node number,
 * checks codes against what the device was described with where that matters, and leaves the
 * actual reporting and plugging to the functions of evdev_state.h. Anything that cannot be done
 * ends in a std::runtime_error whose text is meant to be shown to the user.
 */
#include "evdev_control.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "evdev_codes.h"

namespace evdevemu {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Copies with the terminating NUL, so a buffer of 80 takes at most 79 characters. A longer string
// is refused, not cut.
void copyString(char* to, size_t size, const std::string& from, const char* what) {
  if (from.size() >= size) fail(std::string(what) + " is longer than " + std::to_string(size - 1));
  std::memcpy(to, from.c_str(), from.size() + 1);
}

}  // namespace

Control Control::create(const std::string& path) {
  State* s = createState(path);
  if (s == nullptr) fail("cannot make " + path + ": " + std::strerror(errno));
  return Control(path, s);
}

Control Control::open(const std::string& path) {
  State* s = mapState(path);
  if (s == nullptr) fail("cannot use " + path + ": " + std::strerror(errno));
  return Control(path, s);
}

// Takes no lock itself: callers hold a Locked on the state before calling and for as long as they
// use the reference.
Device& Control::device(int number) const {
  Device* d = findDevice(m_state, number);
  if (d == nullptr) fail("there is no /dev/input/event" + std::to_string(number));
  return *d;
}

void Control::add(int number, const DeviceDescription& desc, bool plugged) {
  if (number < 0 || number > 31) fail("event node numbers run from 0 to 31");
  Locked lock(m_state);
  if (findDevice(m_state, number) != nullptr)
    fail("/dev/input/event" + std::to_string(number) + " is there already");
  Device* slot = nullptr;
  // The first free slot is taken, so the order of slots need not follow the node numbers.
  for (Device& d : m_state->devices) {
    if (!d.used) {
      slot = &d;
      break;
    }
  }
  if (slot == nullptr) fail("no room for another device");
  Device& d = *slot;
  // Clears what an earlier device left in the slot, up to but not including the event ring.
  std::memset(&d, 0, offsetof(Device, ring));
  copyString(d.name, sizeof d.name, desc.name, "the name");
  copyString(d.phys, sizeof d.phys, desc.phys, "phys");
  copyString(d.uniq, sizeof d.uniq, desc.uniq, "uniq");
  d.id = desc.id;
  setBit(d.evbit, EV_SYN);
  for (int code : desc.keys) {
    if (code < 0 || code > KEY_MAX) fail("no such key code: " + std::to_string(code));
    // Set per key, so a device described without keys does not claim EV_KEY; EV_ABS below works
    // alike, and EVIOCGABS fails with EINVAL without it.
    setBit(d.evbit, EV_KEY);
    setBit(d.keybit, static_cast<unsigned>(code));
  }
  for (const AxisDescription& a : desc.axes) {
    if (a.code < 0 || a.code > ABS_MAX) fail("no such axis code: " + std::to_string(a.code));
    setBit(d.evbit, EV_ABS);
    setBit(d.absbit, static_cast<unsigned>(a.code));
    d.abs[a.code] = input_absinfo{a.value, a.minimum, a.maximum, a.fuzz, a.flat, a.resolution};
  }
  d.sweep = desc.sweep;
  d.number = number;
  // Marked last: a description refused by a check above leaves the slot free for the next add.
  d.used = 1;
  // The qualified name is needed because a plain plug would find the member function.
  if (plugged) evdevemu::plug(m_state, d);
}

void Control::clear() {
  Locked lock(m_state);
  for (Device& d : m_state->devices) {
    if (!d.used) continue;
    // Unplugged while the slot still counts as used, then given up.
    evdevemu::unplug(m_state, d);
    d.used = 0;
  }
}

void Control::setAxes(int number, const std::vector<std::pair<int, int>>& values) {
  Locked lock(m_state);
  Device& d = device(number);
  std::vector<int> codes, v;
  for (const auto& [code, value] : values) {
    // All codes are checked before anything is reported, so one unknown axis leaves the others
    // unmoved too.
    if (code < 0 || code > ABS_MAX || !testBit(d.absbit, kAbsLongs, static_cast<unsigned>(code)))
      fail("the device has no axis " + absName(code));
    codes.push_back(code);
    v.push_back(value);
  }
  reportAxes(d, codes.data(), v.data(), static_cast<int>(codes.size()));
}

void Control::setKey(int number, int code, bool down) {
  Locked lock(m_state);
  Device& d = device(number);
  if (code < 0 || code > KEY_MAX || !testBit(d.keybit, kKeyLongs, static_cast<unsigned>(code)))
    fail("the device has no button " + keyName(code));
  reportKey(d, code, down);
}

void Control::unplug(int number) {
  Locked lock(m_state);
  evdevemu::unplug(m_state, device(number));
}

void Control::plug(int number) {
  Locked lock(m_state);
  evdevemu::plug(m_state, device(number));
}

void Control::setSweep(int number, bool on) {
  Locked lock(m_state);
  device(number).sweep = on;
}

int Control::axis(int number, int code) const {
  Locked lock(m_state);
  if (code < 0 || code > ABS_MAX) fail("no such axis code: " + std::to_string(code));
  return device(number).abs[code].value;
}

bool Control::plugged(int number) const {
  Locked lock(m_state);
  return device(number).plugged != 0;
}

// Lists unplugged devices too, in slot order: adding 3 and then 1 to an empty state gives 3, 1.
std::vector<int> Control::devices() const {
  Locked lock(m_state);
  std::vector<int> numbers;
  for (const Device& d : m_state->devices) {
    if (d.used) numbers.push_back(d.number);
  }
  return numbers;
}

std::string Control::describe() const {
  Locked lock(m_state);
  std::string out;
  // The ids are 16 bits wide, four digits each, so the text is 46 characters long and fits.
  char ids[64];
  for (const Device& d : m_state->devices) {
    if (!d.used) continue;
    std::snprintf(ids, sizeof ids, "bus %04x vendor %04x product %04x version %04x", d.id.bustype,
                  d.id.vendor, d.id.product, d.id.version);
    out += "/dev/input/event" + std::to_string(d.number) + (d.plugged ? "" : " (unplugged)") +
           (d.sweep ? " (sweep)" : "") + ": \"" + d.name + "\", " + ids + "\n";
    for (unsigned code = 0; code <= KEY_MAX; ++code) {
      if (!testBit(d.keybit, kKeyLongs, code)) continue;
      out += "  " + keyName(static_cast<int>(code)) +
             (testBit(d.key, kKeyLongs, code) ? " down\n" : " up\n");
    }
    for (unsigned code = 0; code <= ABS_MAX; ++code) {
      if (!testBit(d.absbit, kAbsLongs, code)) continue;
      const input_absinfo& a = d.abs[code];
      out += "  " + absName(static_cast<int>(code)) + " " + std::to_string(a.value) + " (" +
             std::to_string(a.minimum) + ".." + std::to_string(a.maximum) + ", fuzz " +
             std::to_string(a.fuzz) + ", flat " + std::to_string(a.flat) + ")\n";
    }
  }
  return out;
}

}  // namespace evdevemu
