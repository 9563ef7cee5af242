#include "platform/sdl_joystick.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/runtimelibrary.h"

// SDL2 is loaded on first use rather than linked: linking it would make every start-up load it and
// the thirty-odd libraries it brings, although the joystick is read only from the first poll
// tick on. The functions of it that are used:
struct SdlApi {
  decltype(&::SDL_FlushEvents) FlushEvents = nullptr;
  decltype(&::SDL_GetHintBoolean) GetHintBoolean = nullptr;
  decltype(&::SDL_GetVersion) GetVersion = nullptr;
  decltype(&::SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&::SDL_JoystickClose) JoystickClose = nullptr;
  decltype(&::SDL_JoystickEventState) JoystickEventState = nullptr;
  decltype(&::SDL_JoystickGetAttached) JoystickGetAttached = nullptr;
  decltype(&::SDL_JoystickGetAxis) JoystickGetAxis = nullptr;
  decltype(&::SDL_JoystickGetButton) JoystickGetButton = nullptr;
  decltype(&::SDL_JoystickGetDeviceGUID) JoystickGetDeviceGUID = nullptr;
  decltype(&::SDL_JoystickGetGUID) JoystickGetGUID = nullptr;
  decltype(&::SDL_JoystickGetGUIDString) JoystickGetGUIDString = nullptr;
  decltype(&::SDL_JoystickName) JoystickName = nullptr;
  decltype(&::SDL_JoystickNameForIndex) JoystickNameForIndex = nullptr;
  decltype(&::SDL_JoystickNumAxes) JoystickNumAxes = nullptr;
  decltype(&::SDL_JoystickNumButtons) JoystickNumButtons = nullptr;
  decltype(&::SDL_JoystickOpen) JoystickOpen = nullptr;
  decltype(&::SDL_JoystickPath) JoystickPath = nullptr;
  decltype(&::SDL_JoystickPathForIndex) JoystickPathForIndex = nullptr;
  decltype(&::SDL_JoystickUpdate) JoystickUpdate = nullptr;
  decltype(&::SDL_NumJoysticks) NumJoysticks = nullptr;
  decltype(&::SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&::SDL_SetHint) SetHint = nullptr;
};

namespace {

// Loads SDL2 once; nullptr when it cannot be loaded (then there is no joystick driver).
const SdlApi* sdlApi() {
  return runtimeLibrary<SdlApi>("libSDL2-2.0.so.0", [](RuntimeSymbols& lib, SdlApi& api) {
    lib.take(api.FlushEvents, "SDL_FlushEvents");
    lib.take(api.GetHintBoolean, "SDL_GetHintBoolean");
    lib.take(api.GetVersion, "SDL_GetVersion");
    lib.take(api.InitSubSystem, "SDL_InitSubSystem");
    lib.take(api.JoystickClose, "SDL_JoystickClose");
    lib.take(api.JoystickEventState, "SDL_JoystickEventState");
    lib.take(api.JoystickGetAttached, "SDL_JoystickGetAttached");
    lib.take(api.JoystickGetAxis, "SDL_JoystickGetAxis");
    lib.take(api.JoystickGetButton, "SDL_JoystickGetButton");
    lib.take(api.JoystickGetDeviceGUID, "SDL_JoystickGetDeviceGUID");
    lib.take(api.JoystickGetGUID, "SDL_JoystickGetGUID");
    lib.take(api.JoystickGetGUIDString, "SDL_JoystickGetGUIDString");
    lib.take(api.JoystickName, "SDL_JoystickName");
    lib.take(api.JoystickNameForIndex, "SDL_JoystickNameForIndex");
    lib.take(api.JoystickNumAxes, "SDL_JoystickNumAxes");
    lib.take(api.JoystickNumButtons, "SDL_JoystickNumButtons");
    lib.take(api.JoystickOpen, "SDL_JoystickOpen");
    lib.take(api.JoystickPath, "SDL_JoystickPath");
    lib.take(api.JoystickPathForIndex, "SDL_JoystickPathForIndex");
    lib.take(api.JoystickUpdate, "SDL_JoystickUpdate");
    lib.take(api.NumJoysticks, "SDL_NumJoysticks");
    lib.take(api.QuitSubSystem, "SDL_QuitSubSystem");
    lib.take(api.SetHint, "SDL_SetHint");
  });
}

}  // namespace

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

std::string guidText(const SDL_JoystickGUID& guid) {
  char text[33];
  sdlApi()->JoystickGetGUIDString(guid, text, sizeof text);
  return text;
}

// UTF-8 text with its Latin and Cyrillic capitals made small. A Cyrillic letter keeps its two
// bytes, so a prefix keeps its length.
std::string folded(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    auto byte = [&](size_t at) { return static_cast<unsigned char>(out[at]); };
    if (byte(i) >= 'A' && byte(i) <= 'Z') {
      out[i] = static_cast<char>(byte(i) - 'A' + 'a');
    } else if (byte(i) == 0xD0 && i + 1 < out.size()) {
      const unsigned char next = byte(i + 1);
      if (next >= 0x80 && next <= 0x8F) {  // Ѐ..Џ (U+0400..U+040F) to ѐ..џ (U+0450..U+045F)
        out[i] = static_cast<char>(0xD1);
        out[i + 1] = static_cast<char>(next + 0x10);
      } else if (next >= 0x90 && next <= 0x9F) {  // А..П to а..п
        out[i + 1] = static_cast<char>(next + 0x20);
      } else if (next >= 0xA0 && next <= 0xAF) {  // Р..Я to р..я
        out[i] = static_cast<char>(0xD1);
        out[i + 1] = static_cast<char>(next - 0x20);
      }
      ++i;
    }
  }
  return out;
}

std::string versionText(const SDL_version& v) {
  std::string out;
  for (const int part : {int{v.major}, int{v.minor}, int{v.patch}}) {
    char digits[4];
    const auto end = std::to_chars(digits, digits + sizeof digits, part).ptr;
    if (!out.empty()) out += '.';
    out.append(digits, end);
  }
  return out;
}

}  // namespace

bool namesJoystick(const std::string& preferred, const std::string& guid, const std::string& name) {
  if (preferred.empty()) return false;
  const std::string wanted = folded(preferred);
  return wanted == folded(guid) || folded(name).starts_with(wanted);
}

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

bool sdlAxisNumberingTested(int major, int minor) { return major == 2 && minor == 26; }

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

SdlJoystick::SdlJoystick(std::string preferred, std::function<void()> noMatch)
    : m_preferred(std::move(preferred)), m_noMatch(std::move(noMatch)) {}

SdlJoystick::~SdlJoystick() {
  closeDevice();
  if (m_init == Init::Ready) m_sdl->QuitSubSystem(SDL_INIT_JOYSTICK);
}

bool SdlJoystick::initialise() {
  if (m_init == Init::NotYet) m_sdl = sdlApi();
  if (m_init == Init::NotYet && m_sdl == nullptr) m_init = Init::Failed;
  if (m_init == Init::NotYet) {
    // Without this SDL turns SIGINT and SIGTERM into quit events nobody reads.
    m_sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Readings go on while none of the windows has the focus.
    m_sdl->SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (m_sdl->InitSubSystem(SDL_INIT_JOYSTICK) == 0) {
      m_init = Init::Ready;
      // The library that is loaded, not the headers built against.
      SDL_version v{};
      m_sdl->GetVersion(&v);
      m_evdevAllowed = sdlAxisNumberingTested(v.major, v.minor);
      if (!m_evdevAllowed)
        m_untestedLine = "SDL " + versionText(v) +
                         ": нумерация осей не проверена, оси читаются через SDL, с его фильтром";
      // No joystick events: they would pile up in a queue nobody drains. Every read calls
      // SDL_JoystickUpdate instead, which also notices devices coming and going.
      m_sdl->JoystickEventState(SDL_IGNORE);
      m_sdl->FlushEvents(SDL_JOYAXISMOTION, SDL_JOYBATTERYUPDATED);
    } else {
      m_init = Init::Failed;
    }
  }
  return m_init == Init::Ready;
}

bool SdlJoystick::openDevice() {
  const int count = m_sdl->NumJoysticks();
  int index = -1;
  for (int i = 0; i < count && index < 0; ++i) {
    const char* cname = m_sdl->JoystickNameForIndex(i);
    const std::string name = cname ? cname : "";
    const SDL_JoystickGUID guid = m_sdl->JoystickGetDeviceGUID(i);
    if (m_known)
      index = guidOf(guid) == m_guid && name == m_name ? i : -1;
    else if (m_preferred.empty())
      index = i;
    else
      index = namesJoystick(m_preferred, guidText(guid), name) ? i : -1;
  }
  const bool first = !std::exchange(m_looked, true);
  if (index < 0) {
    if (first && !m_preferred.empty() && m_noMatch) m_noMatch();
    return false;
  }
  m_joy = m_sdl->JoystickOpen(index);
  if (m_joy == nullptr) return false;
  const char* name = m_sdl->JoystickName(m_joy);
  m_known = true;
  m_guid = guidOf(m_sdl->JoystickGetGUID(m_joy));
  m_name = name ? name : "";
  m_axes = m_sdl->JoystickNumAxes(m_joy);
  m_buttons = m_sdl->JoystickNumButtons(m_joy);
  // SDL_JoystickOpen has read the device once already, so the first reading is fresh.
  openEvdev();
  return true;
}

// SDL keeps an axis at its value from the time of opening until it moves by more than 409
// counts, which would freeze a slowly drifting thermometer. SDL offers no way around that, but it
// names the event node, and the kernel's own current value is read from there.
void SdlJoystick::openEvdev() {
  m_evdevAxes = {};
  if (!m_evdevAllowed) return;
  const char* path = m_sdl->JoystickPath(m_joy);
  if (path == nullptr || std::strncmp(path, "/dev/input/event", 16) != 0) return;
  // With dead zones SDL scales differently; leave it to SDL then.
  if (m_sdl->GetHintBoolean(SDL_HINT_LINUX_JOYSTICK_DEADZONES, SDL_FALSE)) return;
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
  if (m_joy != nullptr) m_sdl->JoystickClose(m_joy);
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
      const std::optional<AxisScale>& taken = m_readingScales[i];
      v = taken ? sdlAxisFromEvdev(abs.value, taken->minimum, taken->maximum)
                : sdlAxisFromEvdev(abs.value, m_evdevAxes[i].minimum, m_evdevAxes[i].maximum);
    } else {
      v = m_sdl->JoystickGetAxis(m_joy, i);
    }
    *out[i] = static_cast<uint32_t>(v + 32768);
  }
  return true;
}

std::array<AxisScale, 3> SdlJoystick::axisScales() const {
  std::array<AxisScale, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const EvdevAxis& a = m_evdevAxes[i];
    if (i >= m_axes)
      out[i] = {AxisScale::Source::Missing, 0, 0};
    else if (a.code >= 0)
      out[i] = {AxisScale::Source::Node, a.minimum, a.maximum};
  }
  return out;
}

void SdlJoystick::setReadingScale(int axis, std::optional<AxisScale> scale) {
  if (axis < 0 || axis > 2) return;
  // Only a node's scale with room between its ends spreads a value.
  const bool usable =
      scale && scale->source == AxisScale::Source::Node && scale->minimum < scale->maximum;
  m_readingScales[axis] = usable ? scale : std::nullopt;
}

std::optional<std::vector<JoystickListing>> SdlJoystick::devices() {
  if (!initialise()) return std::nullopt;
  m_sdl->JoystickUpdate();
  std::vector<JoystickListing> out;
  const int count = m_sdl->NumJoysticks();
  for (int i = 0; i < count; ++i) {
    const char* name = m_sdl->JoystickNameForIndex(i);
    const char* path = m_sdl->JoystickPathForIndex(i);
    out.push_back(
        {i, guidText(m_sdl->JoystickGetDeviceGUID(i)), name ? name : "", path ? path : ""});
  }
  return out;
}

uint32_t SdlJoystick::joyGetPos(uint32_t id, JoyInfo& info) {
  if (id != 0) return MMSYSERR_INVALPARAM;
  if (!initialise()) return MMSYSERR_NODRIVER;
  if (!m_untestedLine.empty()) {
    if (m_untested) m_untested(m_untestedLine);
    m_untestedLine.clear();
  }
  m_sdl->JoystickUpdate();
  // A handle stays dead once its device is gone, even when the device comes back; and SDL
  // reports a leaving device's axes as 0 first, which must never reach the conversion.
  if (m_joy != nullptr && !m_sdl->JoystickGetAttached(m_joy)) closeDevice();
  if (m_joy == nullptr && !openDevice()) return JOYERR_UNPLUGGED;
  JoyInfo read;
  if (!readAxes(read)) {
    closeDevice();
    return JOYERR_UNPLUGGED;
  }
  read.wButtons = (m_buttons > 0 && m_sdl->JoystickGetButton(m_joy, 0) ? 1u : 0u) |
                  (m_buttons > 1 && m_sdl->JoystickGetButton(m_joy, 1) ? 2u : 0u);
  info = read;
  return JOYERR_NOERROR;
}
