// evdev-ctl: makes and drives the emulated event devices of a state file from the shell.
//
//   evdev-ctl STATE create
//   evdev-ctl STATE add N [--name NAME] [--id BUS:VENDOR:PRODUCT:VERSION] [--phys P] [--uniq U]
//                         [--key CODE]... [--abs
//                         CODE:MIN:MAX[:FUZZ[:FLAT[:RESOLUTION]]][=VALUE]]...
//                         [--sweep] [--unplugged]
//   evdev-ctl STATE [-d N] set CODE VALUE [CODE VALUE]...   (one frame)
//   evdev-ctl STATE [-d N] press CODE... | release CODE...
//   evdev-ctl STATE [-d N] unplug | plug | sweep on|off
//   evdev-ctl STATE show | clear
//   evdev-ctl STATE exec [--] COMMAND [ARGUMENT]...
//
// Codes are names from <linux/input-event-codes.h> (ABS_Y, BTN_TRIGGER) or numbers; ids are
// hexadecimal. Without -d the commands act on the lowest-numbered device. exec runs COMMAND with
// the emulation preloaded, SDL's udev off and SDL_JOYSTICK_DEVICE naming the nodes plugged in
// (each unless already set).
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "evdev_codes.h"
#include "evdev_control.h"

using namespace evdevemu;

namespace {

// Reports a wrong command line by throwing; main prints the text and turns it into exit status 2.
[[noreturn]] void usage(const std::string& why) {
  throw std::runtime_error(why + " (see the comment at the top of evdev_ctl.cpp)");
}

// Accepts the text only when all of it is one number that fits an int. In base 16 a prefix is
// refused: "0x03" stops at the x, so ids are written as plain "03". A minus sign is allowed, a
// plus sign or a leading space is not.
int number(const std::string& text, int base = 10) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v, base);
  if (text.empty() || ec != std::errc{} || ptr != end) usage("not a number: " + text);
  return v;
}

int abs(const std::string& name) {
  const auto c = absCode(name);
  if (!c) usage("no such axis: " + name);
  return *c;
}

int key(const std::string& name) {
  const auto c = keyCode(name);
  if (!c) usage("no such button: " + name);
  return *c;
}

// Keeps empty parts, so "a::b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers rely on this to count fields.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(sep, from);
    // For the last part `at` is npos; the count is then far too large and substr stops at the end
    // of the text.
    parts.push_back(text.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// Cuts off the start value at '=' before splitting the rest at the colons. "ABS_X:0:1023:4=512"
// gives minimum 0, maximum 1023, fuzz 4 and value 512, with flat and resolution left at 0.
AxisDescription axisFrom(const std::string& spec) {
  const size_t eq = spec.find('=');
  const std::vector<std::string> p = split(spec.substr(0, eq), ':');
  if (p.size() < 3 || p.size() > 6) usage("--abs wants CODE:MIN:MAX[:FUZZ[:FLAT[:RESOLUTION]]]");
  AxisDescription a;
  a.code = abs(p[0]);
  a.minimum = number(p[1]);
  a.maximum = number(p[2]);
  if (p.size() > 3) a.fuzz = number(p[3]);
  if (p.size() > 4) a.flat = number(p[4]);
  if (p.size() > 5) a.resolution = number(p[5]);
  // Without "=VALUE" the axis starts at its minimum.
  a.value = eq == std::string::npos ? a.minimum : number(spec.substr(eq + 1));
  return a;
}

void add(Control& control, const std::vector<std::string>& args) {
  if (args.empty()) usage("add wants a node number");
  const int n = number(args[0]);
  DeviceDescription d;
  d.name = "Emulated joystick " + args[0];
  bool plugged = true;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i onto the option's value, so the loop goes on behind it. The value is taken as it
    // stands, even when it begins with dashes.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) usage(a + " wants a value");
      return args[++i];
    };
    if (a == "--name") {
      d.name = value();
    } else if (a == "--phys") {
      d.phys = value();
    } else if (a == "--uniq") {
      d.uniq = value();
    } else if (a == "--id") {
      const std::vector<std::string> p = split(value(), ':');
      if (p.size() != 4) usage("--id wants BUS:VENDOR:PRODUCT:VERSION");
      d.id = input_id{
          static_cast<uint16_t>(number(p[0], 16)), static_cast<uint16_t>(number(p[1], 16)),
          static_cast<uint16_t>(number(p[2], 16)), static_cast<uint16_t>(number(p[3], 16))};
    } else if (a == "--key") {
      d.keys.push_back(key(value()));
    } else if (a == "--abs") {
      d.axes.push_back(axisFrom(value()));
    } else if (a == "--sweep") {
      d.sweep = true;
    } else if (a == "--unplugged") {
      plugged = false;
    } else {
      usage("unknown option of add: " + a);
    }
  }
  // The device is made only after every option was understood; a wrong option leaves the state as
  // it was.
  control.add(n, d, plugged);
}

// Sets up the environment and replaces this process with the command, so it returns only by
// throwing.
void exec(const Control& control, const std::vector<std::string>& args) {
  size_t first = !args.empty() && args[0] == "--" ? 1 : 0;
  if (first >= args.size()) usage("exec wants a command");
  // An absolute path still names the state after the command changes its working directory.
  // realpath allocates the result, and setenv copies it, so it can be freed straight away.
  char* state = realpath(control.path().c_str(), nullptr);
  if (state == nullptr) usage("cannot find " + control.path());
  setenv(kStateVariable, state, 1);
  std::free(state);
  std::string preload = EVDEV_PRELOAD_LIBRARY;
  // Libraries already preloaded are kept, but behind this one, so that its functions are found
  // first.
  if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
    preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // The last argument 0 keeps a value the user has set, here and for SDL_JOYSTICK_DEVICE; the
  // state and preload variables above are replaced.
  setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 0);
  std::string nodes;
  // Joins the nodes with colons: with 0 and 2 plugged in and 1 unplugged, the list is
  // /dev/input/event0:/dev/input/event2.
  for (int n : control.devices()) {
    if (!control.plugged(n)) continue;
    if (!nodes.empty()) nodes += ':';
    nodes += std::string(kFolder) + "/event" + std::to_string(n);
  }
  if (!nodes.empty()) setenv("SDL_JOYSTICK_DEVICE", nodes.c_str(), 0);
  std::vector<char*> argv;
  for (size_t i = first; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  // execvp finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when execvp failed, as it does not return otherwise.
  throw std::runtime_error("cannot run " + args[first] + ": " + std::strerror(errno));
}

int run(const std::vector<std::string>& all) {
  if (all.size() < 2) usage("evdev-ctl STATE COMMAND ...");
  const std::string& path = all[0];
  size_t at = 1;
  // Below zero means that no device was chosen; the lowest-numbered one is then looked up further
  // down.
  int device = -1;
  if (all[at] == "-d" || all[at] == "--device") {
    // Both the number and a command must follow: "STATE -d 2" has three words and is refused,
    // "STATE -d 2 plug" has four and passes.
    if (at + 2 >= all.size()) usage("-d wants a node number and a command");
    device = number(all[at + 1]);
    at += 2;
  }
  const std::string command = all[at];
  const std::vector<std::string> args(all.begin() + static_cast<long>(at) + 1, all.end());
  // Handled before Control::open, which needs a state that already exists.
  if (command == "create") {
    Control::create(path);
    return 0;
  }
  Control control = Control::open(path);
  if (command == "add") {
    add(control, args);
    return 0;
  }
  if (command == "show") {
    std::cout << control.describe();
    return 0;
  }
  if (command == "clear") {
    control.clear();
    return 0;
  }
  if (command == "exec") {
    exec(control, args);
    return 0;
  }
  if (device < 0) {
    const std::vector<int> numbers = control.devices();
    if (numbers.empty()) usage("there is no device");
    device = numbers.front();
    // The numbers come in slot order, so the first need not be the lowest and all are compared.
    for (int n : numbers) device = std::min(device, n);
  }
  if (command == "set") {
    if (args.empty() || args.size() % 2 != 0) usage("set wants CODE VALUE pairs");
    std::vector<std::pair<int, int>> values;
    // Every pair is converted before setAxes is called, so a misspelt name or value moves nothing,
    // and all axes change in one frame.
    for (size_t i = 0; i < args.size(); i += 2)
      values.emplace_back(abs(args[i]), number(args[i + 1]));
    control.setAxes(device, values);
  } else if (command == "press" || command == "release") {
    if (args.empty()) usage(command + " wants a button");
    // Buttons are handled one by one: if the second name is unknown, the first button has already
    // changed.
    for (const std::string& a : args) control.setKey(device, key(a), command == "press");
  } else if (command == "unplug") {
    control.unplug(device);
  } else if (command == "plug") {
    control.plug(device);
  } else if (command == "sweep") {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) usage("sweep on|off");
    control.setSweep(device, args[0] == "on");
  } else {
    usage("unknown command: " + command);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Leaves out the program name, so the state's path is the first element run sees.
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "evdev-ctl: " << e.what() << "\n";
    return 2;
  }
}
