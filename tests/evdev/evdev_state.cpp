/*
 * Creates and maps the shared state file and changes the emulated devices in it. Reported axis and
 * button values are checked against the device's capability bits and its last stored value, and
 * what remains is appended to the device's ring through send(). Apart from Locked itself nothing
 * here takes the mutex, so callers hold a Locked around work on a mapped state. Plugging and
 * unplugging keep the stored values and the ring, and move the folder time.
 */
#include "evdev_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace evdevemu {

namespace {

// The kernel's fuzz filter (input_defuzz_abs_event): jitter within the fuzz is smoothed away.
int defuzz(int value, int old, int fuzz) {
  if (fuzz != 0) {
    // The bounds are strict. With old 100 and fuzz 16, 107 gives 100, 108 gives 102, 120 gives
    // 110, and 132, a full two fuzz away, passes unchanged.
    if (value > old - fuzz / 2 && value < old + fuzz / 2) return old;
    if (value > old - fuzz && value < old + fuzz) return (old * 3 + value) / 4;
    if (value > old - fuzz * 2 && value < old + fuzz * 2) return (old + value) / 2;
  }
  return value;
}

void send(Device& device, const timespec& at, uint16_t type, uint16_t code, int32_t value) {
  RingEntry& e = device.ring[device.head % kRingEvents];
  e.event = input_event{};
  e.event.input_event_sec = at.tv_sec;
  e.event.input_event_usec = at.tv_nsec / 1000;
  e.event.type = type;
  e.event.code = code;
  e.event.value = value;
  e.grab = device.grab;
  // head only grows and is reduced modulo kRingEvents on use, so event 4096 overwrites entry 0.
  ++device.head;
}

State* mapFile(int fd) {
  void* p = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // close() may change errno, so the mmap error is kept. The descriptor is closed on both paths;
  // the mapping outlives it.
  const int err = errno;
  close(fd);
  if (p == MAP_FAILED) {
    errno = err;
    return nullptr;
  }
  return static_cast<State*>(p);
}

}  // namespace

State* createState(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Growing the truncated file fills it with zeros, which leaves every device unused, with no grab
  // and an empty ring.
  if (ftruncate(fd, sizeof(State)) != 0) {
    close(fd);
    return nullptr;
  }
  State* s = mapFile(fd);
  if (s == nullptr) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  s->version = kVersion;
  s->size = sizeof(State);
  s->uid = getuid();
  s->gid = getgid();
  s->folderTime = now();
  // Ids start at 1 because a grab of 0 means no client.
  s->nextId = 1;
  // Stored last, with release order: a process that reads the magic in mapState() also sees the
  // initialised mutex and fields.
  __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);
  return s;
}

State* mapState(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Checked before mapping, since touching pages past the end of a file raises SIGBUS.
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < sizeof(State)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  State* s = mapFile(fd);
  if (s == nullptr) return nullptr;
  if (__atomic_load_n(&s->magic, __ATOMIC_ACQUIRE) != kMagic || s->version != kVersion ||
      s->size != sizeof(State)) {
    munmap(s, sizeof(State));
    errno = EINVAL;
    return nullptr;
  }
  return s;
}

Locked::Locked(State* state) : m_state(state) {
  // On EOWNERDEAD the lock is already held; unlocking it without marking it consistent would make
  // the mutex unusable for good.
  if (pthread_mutex_lock(&state->mutex) == EOWNERDEAD) pthread_mutex_consistent(&state->mutex);
}

Locked::~Locked() { pthread_mutex_unlock(&m_state->mutex); }

bool testBit(const unsigned long* bits, size_t longs, unsigned bit) {
  return bit / kBitsPerLong < longs && ((bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1ul);
}

// Unlike testBit() this has no bounds check: the caller must have checked the bit.
void setBit(unsigned long* bits, unsigned bit, bool on) {
  const unsigned long mask = 1ul << (bit % kBitsPerLong);
  if (on) {
    bits[bit / kBitsPerLong] |= mask;
  } else {
    bits[bit / kBitsPerLong] &= ~mask;
  }
}

Device* findDevice(State* state, int number) {
  for (Device& d : state->devices) {
    if (d.used && d.number == number) return &d;
  }
  return nullptr;
}

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

void reportAxes(Device& device, const int* codes, const int* values, int count) {
  const timespec at = now();
  bool sent = false;
  for (int i = 0; i < count; ++i) {
    const auto code = static_cast<unsigned>(codes[i]);
    // A negative code becomes a huge unsigned one and is skipped here too.
    if (code > ABS_MAX || !testBit(device.absbit, kAbsLongs, code)) continue;
    input_absinfo& a = device.abs[code];
    if (!device.plugged) {
      // Stored without the fuzz filter, since no frame is sent.
      a.value = values[i];
      continue;
    }
    const int v = defuzz(values[i], a.value, a.fuzz);
    if (v == a.value) continue;
    a.value = v;
    send(device, at, EV_ABS, static_cast<uint16_t>(code), v);
    sent = true;
  }
  if (sent) send(device, at, EV_SYN, SYN_REPORT, 0);
}

void reportKey(Device& device, int code, bool down) {
  const auto c = static_cast<unsigned>(code);
  if (c > KEY_MAX || !testBit(device.keybit, kKeyLongs, c)) return;
  if (testBit(device.key, kKeyLongs, c) == down) return;
  // Updated before the plugged check, so a button changed while unplugged is kept for the next
  // plug.
  setBit(device.key, c, down);
  if (!device.plugged) return;
  const timespec at = now();
  send(device, at, EV_KEY, static_cast<uint16_t>(c), down ? 1 : 0);
  send(device, at, EV_SYN, SYN_REPORT, 0);
}

void plug(State* state, Device& device) {
  if (device.plugged) return;
  device.plugged = 1;
  // Drawn from the same counter as client ids.
  device.generation = state->nextId++;
  device.grab = 0;
  device.plugTime = now();
  state->folderTime = device.plugTime;
}

void unplug(State* state, Device& device) {
  if (!device.plugged) return;
  device.plugged = 0;
  device.grab = 0;
  state->folderTime = now();
}

uint64_t clientQueueSize(const Device& device) {
  // evdev_compute_buffer_size: eight packets of the estimated size, at least 64 events.
  uint64_t events = 1 + 7;
  for (unsigned code = 0; code <= ABS_MAX; ++code) {
    if (testBit(device.absbit, kAbsLongs, code)) ++events;
  }
  // Three axes give 11 events, times 8 is 88, rounded up to 128; no axes give exactly 64.
  uint64_t n = std::max<uint64_t>(events * 8, 64);
  uint64_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

void sweepStep(Device& device, int code) {
  const auto c = static_cast<unsigned>(code);
  if (!device.plugged || c > ABS_MAX || !testBit(device.absbit, kAbsLongs, c)) return;
  const input_absinfo& a = device.abs[c];
  const int range = a.maximum - a.minimum;
  if (range <= 0) return;
  // Large enough to pass the fuzz filter unchanged.
  const int step = std::min(range, std::max({1, range / 128, 2 * a.fuzz}));
  // A zeroed direction counts as upwards.
  int direction = device.sweepDirection[c] < 0 ? -1 : 1;
  int next = a.value + direction * step;
  if (next > a.maximum || next < a.minimum) {
    direction = -direction;
    next = a.value + direction * step;
  }
  // After turning, a step longer than the room left would pass the other end.
  next = std::clamp(next, a.minimum, a.maximum);
  device.sweepDirection[c] = static_cast<int8_t>(direction);
  reportAxes(device, &code, &next, 1);
}

}  // namespace evdevemu
