// SdlJoystick through SDL's own Linux backend, against emulated event nodes (the library is
// preloaded by ctest): the path every real device takes.
#include <SDL2/SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "evdev_control.h"
#include "platform/sdl_joystick.h"

namespace {

using evdevemu::AxisDescription;
using evdevemu::Control;
using evdevemu::DeviceDescription;

constexpr const char* kNode0 = "/dev/input/event0";
constexpr const char* kNode1 = "/dev/input/event1";

// One state file per test process, named in the environment before SDL first looks. Without
// udev SDL finds devices plugged in later by polling the folder, as the emulation needs.
Control& emulation() {
  static std::string path;
  static Control control = [] {
    setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
    path = (std::filesystem::temp_directory_path() / "kalorix-evdev-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    Control c = Control::create(path);
    setenv(evdevemu::kStateVariable, path.c_str(), 1);
    // Registered after `path` was made, so it runs before `path` goes.
    std::atexit([] { unlink(path.c_str()); });
    return c;
  }();
  return control;
}

AxisDescription axis(int code, int minimum, int maximum, int value, int fuzz = 0, int flat = 0) {
  return {code, minimum, maximum, fuzz, flat, 0, value};
}

DeviceDescription device(const char* name, std::vector<AxisDescription> axes,
                         std::vector<int> keys = {BTN_TRIGGER, BTN_THUMB}) {
  DeviceDescription d;
  d.name = name;
  d.axes = std::move(axes);
  d.keys = std::move(keys);
  return d;
}

// The SDL range, where one count of the device is one count of SDL.
AxisDescription full(int code, int value) { return axis(code, -32768, 32767, value); }

std::array<uint32_t, 4> fields(const JoyInfo& i) { return {i.wXpos, i.wYpos, i.wZpos, i.wButtons}; }

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class SdlEvdev : public ::testing::Test {
 protected:
  void SetUp() override {
    emulation().clear();
    setenv("SDL_JOYSTICK_DEVICE", kNode0, 1);
  }

  void plugIn(int number, const DeviceDescription& d) { emulation().add(number, d); }

  // The first read starts SDL, which finds the node named in SDL_JOYSTICK_DEVICE.
  uint32_t read() {
    if (!driver) driver = std::make_unique<SdlJoystick>();
    return driver->joyGetPos(0, info);
  }

  // What SDL itself reports for the node, in the driver's shape.
  JoyInfo sdl(const char* node = kNode0) {
    JoyInfo r;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      const char* path = SDL_JoystickPathForIndex(i);
      if (path == nullptr || std::strcmp(path, node) != 0) continue;
      SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
      if (j == nullptr) break;
      uint32_t* const out[3] = {&r.wXpos, &r.wYpos, &r.wZpos};
      for (int a = 0; a < 3 && a < SDL_JoystickNumAxes(j); ++a)
        *out[a] = static_cast<uint32_t>(SDL_JoystickGetAxis(j, a) + 32768);
      for (int b = 0; b < 2 && b < SDL_JoystickNumButtons(j); ++b)
        r.wButtons |= SDL_JoystickGetButton(j, b) ? 1u << b : 0u;
      return r;
    }
    ADD_FAILURE() << "SDL has no open joystick at " << node;
    return r;
  }

  // SDL compares the folder's modification time in whole seconds: a device plugged in within the
  // second of the last change would go unseen until the next one.
  void plugBackInANewSecond(int number) {
    struct stat folder {};
    ASSERT_EQ(stat("/dev/input", &folder), 0);
    ASSERT_TRUE(waitFor([&] { return time(nullptr) > folder.st_mtime; }, std::chrono::seconds(2)));
    emulation().plug(number);
  }

  std::unique_ptr<SdlJoystick> driver;
  JoyInfo info;
};

TEST_F(SdlEvdev, AxisRangesReadAsSdlScalesThem) {
  struct Case {
    const char* shape;
    std::array<AxisDescription, 3> axes;
    std::array<int, 3> moved;
  } const cases[] = {
      {"microcontroller 0..1023",
       {axis(ABS_X, 0, 1023, 512), axis(ABS_Y, 0, 1023, 100), axis(ABS_Z, 0, 1023, 1000)},
       {1023, 0, 301}},
      {"gamepad -32768..32767",
       {axis(ABS_X, -32768, 32767, -1, 16, 128), axis(ABS_Y, -32768, 32767, 0, 16, 128),
        axis(ABS_RX, -32768, 32767, 12345, 16, 128)},
       {32767, -32768, -20001}},
      {"0..255 with a flat zone and fuzz",
       {axis(ABS_X, 0, 255, 128, 2, 15), axis(ABS_Y, 0, 255, 127, 2, 15),
        axis(ABS_Z, 0, 255, 0, 2, 15)},
       {255, 7, 200}},
      // Values beyond the range, as some devices send them, clamp to SDL's ends.
      {"minimum above zero",
       {axis(ABS_X, 100, 900, 500), axis(ABS_Y, 100, 900, 100), axis(ABS_Z, 100, 900, 899)},
       {50, 950, 333}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    emulation().clear();
    plugIn(0, device(c.shape, {c.axes.begin(), c.axes.end()}));
    driver.reset();
    ASSERT_EQ(read(), JOYERR_NOERROR);
    EXPECT_EQ(fields(info), fields(sdl()));
    emulation().setAxes(
        0,
        {{c.axes[0].code, c.moved[0]}, {c.axes[1].code, c.moved[1]}, {c.axes[2].code, c.moved[2]}});
    ASSERT_EQ(read(), JOYERR_NOERROR);
    const JoyInfo reported = sdl();
    EXPECT_EQ(fields(info), fields(reported));
    // The move reached SDL itself: the comparison is not between two values left at the start.
    EXPECT_NE(reported.wXpos,
              sdlAxisFromEvdev(c.axes[0].value, c.axes[0].minimum, c.axes[0].maximum) + 32768u);
  }
  driver.reset();
}

TEST_F(SdlEvdev, SmallChangesAfterOpeningFollowTheNodeWhileSdlHoldsTheFirstValue) {
  plugIn(0, device("Gamepad", {full(ABS_X, 1000), full(ABS_Y, -2000), full(ABS_Z, 3000)}));
  ASSERT_EQ(read(), JOYERR_NOERROR);
  const JoyInfo opened = sdl();
  EXPECT_EQ(fields(info), (std::array<uint32_t, 4>{33768, 30768, 35768, 0}));
  EXPECT_EQ(fields(info), fields(opened));
  for (int delta : {1, 100, 408}) {
    SCOPED_TRACE(delta);
    emulation().setAxes(0, {{ABS_X, 1000 + delta}, {ABS_Y, -2000 - delta}, {ABS_Z, 3000 + delta}});
    ASSERT_EQ(read(), JOYERR_NOERROR);
    EXPECT_EQ(info.wXpos, 33768u + delta);
    EXPECT_EQ(info.wYpos, 30768u - delta);
    EXPECT_EQ(info.wZpos, 35768u + delta);
    // The reason for reading the node.
    EXPECT_EQ(fields(sdl()), fields(opened));
  }
  emulation().setAxes(0, {{ABS_X, 9000}, {ABS_Y, -9000}, {ABS_Z, 9000}});
  ASSERT_EQ(read(), JOYERR_NOERROR);
  EXPECT_EQ(fields(info), (std::array<uint32_t, 4>{41768, 23768, 41768, 0}));
  EXPECT_EQ(fields(info), fields(sdl()));
}

TEST_F(SdlEvdev, ButtonsReachTheSensorsAsSdlNumbersThem) {
  struct Step {
    std::vector<int> held;
    uint32_t buttons;
  };
  struct Case {
    const char* shape;
    std::vector<int> keys;
    std::vector<Step> steps;
  } const cases[] = {
      {"joystick",
       {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2},
       {{{BTN_TRIGGER}, 1}, {{BTN_THUMB}, 2}, {{BTN_TRIGGER, BTN_THUMB}, 3}, {{BTN_THUMB2}, 0}}},
      {"gamepad",
       {BTN_SOUTH, BTN_EAST, BTN_NORTH},
       {{{BTN_SOUTH}, 1}, {{BTN_EAST}, 2}, {{BTN_SOUTH, BTN_EAST}, 3}, {{BTN_NORTH}, 0}}},
      // Axes and one button are still a joystick.
      {"single button", {BTN_TRIGGER}, {{{BTN_TRIGGER}, 1}, {{}, 0}}},
      // SDL numbers the joystick and gamepad buttons first, the lower codes after them.
      {"misc and joystick buttons", {BTN_1, BTN_TRIGGER}, {{{BTN_TRIGGER}, 1}, {{BTN_1}, 2}}},
  };
  const std::vector<AxisDescription> axes = {full(ABS_X, 0), full(ABS_Y, 0), full(ABS_Z, 0)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    emulation().clear();
    plugIn(0, device(c.shape, axes, c.keys));
    driver.reset();
    ASSERT_EQ(read(), JOYERR_NOERROR);
    EXPECT_EQ(info.wButtons, 0u);
    for (const Step& s : c.steps) {
      for (int key : c.keys)
        emulation().setKey(0, key, std::find(s.held.begin(), s.held.end(), key) != s.held.end());
      ASSERT_EQ(read(), JOYERR_NOERROR);
      EXPECT_EQ(info.wButtons, s.buttons) << "buttons held: " << s.held.size();
      EXPECT_EQ(info.wButtons, sdl().wButtons);
    }
  }
  driver.reset();
}

TEST_F(SdlEvdev, AxisShapesReadFromTheNodeWhereSdlsAxesAreKnown) {
  // Each channel's reading after a change of 100 counts right after opening: the node's value,
  // SDL's (still the first one), or 0 for an axis the device lacks.
  enum Source { Node, Sdl, None };
  const AxisDescription digitalHat[] = {axis(ABS_HAT0X, -1, 1, 0), axis(ABS_HAT0Y, -1, 1, 0),
                                        axis(ABS_HAT1X, -1, 1, 0), axis(ABS_HAT1Y, -1, 1, 0)};
  struct Case {
    const char* shape;
    std::vector<AxisDescription> axes;  // the first three are moved
    std::array<Source, 3> source;
  } const cases[] = {
      // SDL takes two axes for a stick centred at 0 and reports 0 until one moves by more than
      // 409 from there, not from where it was.
      {"two axes", {full(ABS_X, 10), full(ABS_Y, 20)}, {Node, Node, None}},
      {"pressure after the hat codes, no hat",
       {full(ABS_X, 10), full(ABS_Y, 20), full(ABS_PRESSURE, 30)},
       {Node, Node, Node}},
      {"an analog hat before the third axis",
       {full(ABS_X, 10), full(ABS_Y, 20), axis(ABS_HAT0X, -32768, 32767, 30, 16, 128),
        axis(ABS_HAT0Y, -32768, 32767, 40, 16, 128)},
       {Node, Node, Node}},
      {"misc after a digital hat",
       {full(ABS_X, 10), full(ABS_Y, 20), full(ABS_MISC, 30), digitalHat[0], digitalHat[1]},
       {Node, Node, Sdl}},
      // SDL leaves such axes out: a third one never appears.
      {"pressure after a digital hat",
       {full(ABS_X, 10), full(ABS_Y, 20), full(ABS_PRESSURE, 30), digitalHat[0], digitalHat[1]},
       {Node, Node, None}},
      {"brake with two digital hats",
       {full(ABS_X, 10), full(ABS_Y, 20), full(ABS_BRAKE, 30), digitalHat[0], digitalHat[1],
        digitalHat[2], digitalHat[3]},
       {Node, Node, None}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    emulation().clear();
    plugIn(0, device(c.shape, c.axes));
    driver.reset();
    // The first reading and the one after a small change.
    const auto expect = [&](int delta, const JoyInfo& held) {
      const uint32_t reading[3] = {info.wXpos, info.wYpos, info.wZpos};
      const uint32_t sdlValue[3] = {held.wXpos, held.wYpos, held.wZpos};
      for (size_t a = 0; a < 3; ++a) {
        SCOPED_TRACE(a);
        switch (c.source[a]) {
          case Node:
            EXPECT_EQ(reading[a], static_cast<uint32_t>(c.axes[a].value + delta + 32768));
            break;
          case Sdl:
            EXPECT_EQ(reading[a], sdlValue[a]);
            break;
          case None:
            EXPECT_EQ(reading[a], 0u);
            break;
        }
      }
    };
    ASSERT_EQ(read(), JOYERR_NOERROR);
    const JoyInfo opened = sdl();
    expect(0, opened);
    // The scale each axis is read on, for a calibration to be checked against.
    const std::array<AxisScale, 3> scales = driver->axisScales();
    for (size_t a = 0; a < 3; ++a) {
      SCOPED_TRACE(a);
      const AxisScale expected = c.source[a] == Node
                                     ? AxisScale{AxisScale::Source::Node, -32768, 32767}
                                 : c.source[a] == Sdl ? AxisScale{AxisScale::Source::Sdl}
                                                      : AxisScale{AxisScale::Source::Missing};
      EXPECT_EQ(scales[a], expected);
    }

    std::vector<std::pair<int, int>> small, large;
    const size_t moved = std::min<size_t>(3, c.axes.size());
    for (size_t a = 0; a < moved; ++a) {
      small.emplace_back(c.axes[a].code, c.axes[a].value + 100);
      large.emplace_back(c.axes[a].code, c.axes[a].value + 10000);
    }
    emulation().setAxes(0, small);
    ASSERT_EQ(read(), JOYERR_NOERROR);
    expect(100, opened);
    emulation().setAxes(0, large);
    ASSERT_EQ(read(), JOYERR_NOERROR);
    EXPECT_EQ(fields(info), fields(sdl()));
  }
  driver.reset();
}

TEST_F(SdlEvdev, ANodeAxisIsReadOnTheScaleItIsGiven) {
  // The driver set this axis's scale from 0..1100 at load; the channel was calibrated on 0..1023.
  plugIn(0, device("game port", {axis(ABS_X, 0, 1000, 10), axis(ABS_Y, 0, 1100, 500)}));
  ASSERT_EQ(read(), JOYERR_NOERROR);
  const AxisScale calibrated{AxisScale::Source::Node, 0, 1023};
  driver->setReadingScale(1, calibrated);
  // SDL's values cannot be taken onto another scale: asked to, the axis stays as it is.
  driver->setReadingScale(0, AxisScale{AxisScale::Source::Sdl});
  for (const int value : {0, 500, 1023, 1100}) {
    SCOPED_TRACE(value);
    emulation().setAxis(0, ABS_Y, value);
    ASSERT_EQ(read(), JOYERR_NOERROR);
    // Exactly as SDL spreads a node of 0..1023, beyond its end clamped.
    EXPECT_EQ(info.wYpos, static_cast<uint32_t>(sdlAxisFromEvdev(value, 0, 1023) + 32768));
    EXPECT_EQ(info.wXpos, static_cast<uint32_t>(sdlAxisFromEvdev(10, 0, 1000) + 32768));
  }
  EXPECT_EQ(info.wYpos, 65535u);
  // The device's own scale is still what it says.
  EXPECT_EQ(driver->axisScales()[1], (AxisScale{AxisScale::Source::Node, 0, 1100}));
  driver->setReadingScale(1, std::nullopt);
  ASSERT_EQ(read(), JOYERR_NOERROR);
  EXPECT_EQ(info.wYpos, static_cast<uint32_t>(sdlAxisFromEvdev(1100, 0, 1100) + 32768));
  driver.reset();
}

// The emulated node itself, as the tests above rely on it: what a kernel answers.
TEST_F(SdlEvdev, TheNodeAnswersAsAKernelAndVanishesWhenUnplugged) {
  DeviceDescription d = device("A rather long name for a small joystick",
                               {axis(ABS_X, 0, 1023, 5, 0, 0), axis(ABS_Y, 0, 1023, 6)});
  d.phys = "usb-0000:00:14.0-1/input0";
  plugIn(3, d);
  struct stat st {};
  ASSERT_EQ(stat("/dev/input/event3", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(13, 67));

  const int fd = open("/dev/input/event3", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  char name[8];
  // Cut to the buffer, without a terminator, and the length copied is returned.
  EXPECT_EQ(ioctl(fd, EVIOCGNAME(sizeof name), name), 8);
  EXPECT_EQ(std::string(name, 8), "A rather");
  char uniq[16];
  EXPECT_EQ(ioctl(fd, EVIOCGUNIQ(sizeof uniq), uniq), -1);
  EXPECT_EQ(errno, ENOENT);
  unsigned long keys[KEY_MAX / 64 + 4] = {};
  EXPECT_EQ(ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys), 96);
  EXPECT_EQ(ioctl(fd, JSIOCGNAME(sizeof name), name), -1);
  EXPECT_EQ(errno, EINVAL);

  input_event ev[8];
  EXPECT_EQ(::read(fd, ev, sizeof ev), -1);
  EXPECT_EQ(errno, EAGAIN);
  emulation().setAxes(3, {{ABS_X, 7}, {ABS_Y, 6}});  // Y unchanged: not sent
  emulation().setAxis(3, ABS_Y, 6);                  // nothing changed: no frame at all
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents, POLLIN);
  ASSERT_EQ(::read(fd, ev, sizeof ev), static_cast<ssize_t>(2 * sizeof(input_event)));
  EXPECT_EQ(ev[0].type, EV_ABS);
  EXPECT_EQ(ev[0].code, ABS_X);
  EXPECT_EQ(ev[0].value, 7);
  EXPECT_EQ(ev[1].type, EV_SYN);
  EXPECT_EQ(ev[1].code, SYN_REPORT);

  emulation().unplug(3);
  EXPECT_EQ(::read(fd, ev, sizeof ev), -1);
  EXPECT_EQ(errno, ENODEV);
  input_absinfo abs;
  EXPECT_EQ(ioctl(fd, EVIOCGABS(ABS_X), &abs), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents, POLLHUP | POLLERR);
  EXPECT_EQ(stat("/dev/input/event3", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  dirent** entries = nullptr;
  const int n = scandir("/dev/input", &entries, nullptr, nullptr);
  ASSERT_EQ(n, 2);  // "." and ".."
  for (int i = 0; i < n; ++i) std::free(entries[i]);
  std::free(entries);

  // Back again: a new node, the old descriptor stays dead.
  emulation().plug(3);
  EXPECT_EQ(ioctl(fd, EVIOCGABS(ABS_X), &abs), -1);
  const int again = open("/dev/input/event3", O_RDONLY);
  ASSERT_GE(again, 0);
  ASSERT_EQ(ioctl(again, EVIOCGABS(ABS_X), &abs), 0);
  EXPECT_EQ(abs.value, 7);
  EXPECT_EQ(abs.maximum, 1023);
  close(again);
  close(fd);
}

TEST_F(SdlEvdev, UnpluggedGives167UntilTheSameDeviceComesBack) {
  plugIn(0, device("Thermometer", {full(ABS_X, 100), full(ABS_Y, 200), full(ABS_Z, 300)}));
  ASSERT_EQ(read(), JOYERR_NOERROR);
  EXPECT_EQ(info.wXpos, 32868u);

  emulation().unplug(0);
  info = JoyInfo{1, 2, 3, 4};
  EXPECT_EQ(read(), JOYERR_UNPLUGGED);
  EXPECT_EQ(read(), JOYERR_UNPLUGGED);
  EXPECT_EQ(fields(info), (std::array<uint32_t, 4>{1, 2, 3, 4}));

  // Another joystick meanwhile is not joystick 1. SDL finds it on its next look at the folder,
  // within 3 s.
  DeviceDescription other =
      device("Gamepad", {full(ABS_X, -5), full(ABS_Y, -6), full(ABS_Z, -7)}, {BTN_SOUTH, BTN_EAST});
  other.id = {BUS_USB, 0x1209, 0x0002, 0x0100};
  emulation().add(1, other, false);
  plugBackInANewSecond(1);
  ASSERT_TRUE(waitFor(
      [&] {
        EXPECT_EQ(read(), JOYERR_UNPLUGGED);
        return SDL_NumJoysticks() == 1;
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(read(), JOYERR_UNPLUGGED);
  EXPECT_EQ(fields(info), (std::array<uint32_t, 4>{1, 2, 3, 4}));

  // Moved while it was away: the first reading back is already the new value.
  emulation().setAxes(0, {{ABS_X, 101}, {ABS_Y, 201}, {ABS_Z, 301}});
  emulation().setKey(0, BTN_THUMB, true);
  plugBackInANewSecond(0);
  ASSERT_TRUE(waitFor([&] { return read() == JOYERR_NOERROR; }, std::chrono::seconds(5)));
  EXPECT_EQ(fields(info), (std::array<uint32_t, 4>{32869, 32969, 33069, 2}));
  EXPECT_EQ(fields(info), fields(sdl()));
  emulation().setAxis(0, ABS_X, 102);
  emulation().setAxis(1, ABS_X, 5000);
  ASSERT_EQ(read(), JOYERR_NOERROR);
  EXPECT_EQ(info.wXpos, 32870u);
}

}  // namespace
