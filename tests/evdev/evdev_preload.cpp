// An emulated Linux event device for tests, preloaded into the program under test:
//
//   LD_PRELOAD=.../libevdev_preload.so KALORIX_EVDEV_STATE=STATE SDL_JOYSTICK_DISABLE_UDEV=1
//   SDL_JOYSTICK_DEVICE=/dev/input/event0 ./kalorix
//
// (`evdev-ctl STATE exec -- ./kalorix` sets all four.) The devices are described in the state file
// STATE (evdev_state.h), made and driven by the test through evdev_control.h or by evdev-ctl from
// another process. While STATE names a state file, the process sees a folder /dev/input that
// lists /dev/input/eventN for each device plugged in, and each of those nodes answers as the
// kernel's evdev driver does for a joystick:
// - stat, lstat, fstat, fstatat (and their 64 forms): a character device 13:(64+N), owned by
//   whoever made the state, mode 0660; the folder a directory whose modification time moves on
//   every plug and unplug; access and faccessat by those modes.
// - scandir of the folder lists ".", ".." and the nodes. inotify_add_watch on it fails with ENOSPC,
//   as when the user's watches are used up, so SDL falls back to polling the folder.
// - open (and openat, open64, the fortified forms) gives a descriptor of its own, with the same
//   flags (fcntl F_GETFL/F_SETFL work on it); dup, dup2, dup3 and F_DUPFD share the open node,
//   close releases it.
// - read returns whole struct input_event records from frames that end in SYN_REPORT, only those
//   sent after the node was opened; EAGAIN when there is none and O_NONBLOCK is set, otherwise it
//   waits. A reader that falls behind by more than the kernel's queue gets SYN_DROPPED followed
//   by the newest frame.
// - poll, ppoll and select: POLLIN when a frame is waiting, POLLOUT while the device is there,
//   POLLHUP | POLLERR once it is gone.
// - ioctl: EVIOCGVERSION, EVIOCGID, EVIOCGNAME, EVIOCGPHYS, EVIOCGUNIQ (ENOENT when the device
//   has none), EVIOCGPROP, EVIOCGBIT for every event type, EVIOCGKEY (which, as in the kernel,
//   drops button events still queued for this reader), EVIOCGLED/SND/SW, EVIOCGABS, EVIOCSABS,
//   EVIOCGRAB (EBUSY when another reader holds the grab, EINVAL when releasing one not held;
//   while grabbed only the grabbing reader gets events), EVIOCREVOKE, EVIOCGEFFECTS; EVIOCSFF,
//   EVIOCRMFF and auto-repeat give ENOSYS (no force feedback, no EV_REP); anything else EINVAL.
// - Unplugging makes read and ioctl fail with ENODEV on every open node, for good, and the node
//   vanishes from the folder (ENOENT); plugging back makes a new node under the same name.
// Not emulated: writes to a node (they are swallowed), epoll, pselect, EVIOCSCLOCKID, event masks,
// opendir of the folder, and other processes' descriptors inherited across exec.
//
// Sweep: a device described with `sweep` (evdev-ctl add ... --sweep, or `evdev-ctl STATE sweep
// on`) moves an axis by one step each time EVIOCGABS asks for it (a 128th of its range, at least
// twice its fuzz, turning at either end) and sends the matching frame, so every poll of the
// program under test finds all axes moved, with no controlling process. For the CPU benchmark:
//
//   evdev-ctl STATE create
//   evdev-ctl STATE add 0 --name "Sweep stick" --key BTN_TRIGGER --key BTN_THUMB
//     --abs ABS_X:0:1023 --abs ABS_Y:0:1023 --abs ABS_Z:0:1023 --sweep   (one line)
//   evdev-ctl STATE exec -- ./kalorix
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "evdev_state.h"

using namespace evdevemu;

namespace {

// The functions this library stands in front of.
template <class F>
F next(F& slot, const char* name) {
  if (slot == nullptr) slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return slot;
}
#define REAL(fn) next(real_##fn, #fn)

int (*real_open)(const char*, int, ...);
int (*real_openat)(int, const char*, int, ...);
int (*real_close)(int);
ssize_t (*real_read)(int, void*, size_t);
int (*real_ioctl)(int, unsigned long, ...);
int (*real_fcntl)(int, int, ...);
int (*real_fcntl64)(int, int, ...);
int (*real_dup)(int);
int (*real_dup2)(int, int);
int (*real_dup3)(int, int, int);
int (*real_poll)(pollfd*, nfds_t, int);
int (*real_ppoll)(pollfd*, nfds_t, const timespec*, const sigset_t*);
int (*real_select)(int, fd_set*, fd_set*, fd_set*, timeval*);
int (*real_stat)(const char*, struct stat*);
int (*real_lstat)(const char*, struct stat*);
int (*real_fstat)(int, struct stat*);
int (*real_fstatat)(int, const char*, struct stat*, int);
int (*real_access)(const char*, int);
int (*real_faccessat)(int, const char*, int, int);
int (*real_scandir)(const char*, dirent***, int (*)(const dirent*),
                    int (*)(const dirent**, const dirent**));
int (*real_inotify_add_watch)(int, const char*, uint32_t);

std::atomic<State*> g_state{nullptr};

// The state named by the environment, mapped on first use; nullptr while there is none, and then
// every call goes straight to the system.
State* shared() {
  State* s = g_state.load(std::memory_order_acquire);
  if (s != nullptr) return s;
  const char* path = std::getenv(kStateVariable);
  if (path == nullptr || *path == '\0') return nullptr;
  const int saved = errno;
  s = mapState(path);
  errno = saved;
  if (s == nullptr) return nullptr;
  State* expected = nullptr;
  if (!g_state.compare_exchange_strong(expected, s)) return expected;
  return s;
}

enum class Place { Elsewhere, Folder, Inside };

// Where a path points: the folder itself, something in it (with the N of an eventN), or not ours.
Place placeOf(const char* path, int* number) {
  *number = -1;
  if (path == nullptr || std::strncmp(path, kFolder, 10) != 0) return Place::Elsewhere;
  const char* rest = path + 10;
  if (*rest == '\0' || std::strcmp(rest, "/") == 0) return Place::Folder;
  if (*rest != '/') return Place::Elsewhere;
  const char* name = rest + 1;
  if (std::strncmp(name, "event", 5) == 0) {
    const char* digits = name + 5;
    const size_t n = std::strlen(digits);
    if (n > 0 && n < 4 && std::strspn(digits, "0123456789") == n && (digits[0] != '0' || n == 1))
      *number = std::atoi(digits);
  }
  return Place::Inside;
}

// One open node (shared by its duplicates, as an open file is).
struct Client {
  int slot;  // index into State::devices
  uint64_t generation;
  uint64_t id;
  uint64_t position;         // next ring entry to read
  uint64_t keysFlushedUpTo;  // button events before this entry were dropped by EVIOCGKEY
  bool inFrame;              // something of the current frame was read
  bool dropPending;
  bool revoked;
  std::atomic<int> references{1};
};

constexpr int kMaxFd = 4096;
std::atomic<Client*> g_clients[kMaxFd];
std::atomic<int> g_clientCount{0};

Client* clientOf(int fd) {
  if (fd < 0 || fd >= kMaxFd || g_clientCount.load(std::memory_order_relaxed) == 0) return nullptr;
  return g_clients[fd].load(std::memory_order_acquire);
}

void release(Client* c) {
  if (c == nullptr) return;
  if (c->references.fetch_sub(1) != 1) return;
  if (State* s = shared()) {
    Locked lock(s);
    Device& d = s->devices[c->slot];
    if (d.grab == c->id) d.grab = 0;
  }
  delete c;
  g_clientCount.fetch_sub(1);
}

// Takes over descriptor `fd` for `c` (one more reference), letting go of what it held.
void attach(int fd, Client* c) {
  c->references.fetch_add(1);
  release(g_clients[fd].exchange(c));
}

Device* deviceOf(State* s, const Client& c) {
  Device& d = s->devices[c.slot];
  if (c.revoked || !d.used || !d.plugged || d.generation != c.generation) return nullptr;
  return &d;
}

bool isReport(const input_event& e) { return e.type == EV_SYN && e.code == SYN_REPORT; }

// Takes up to `max` events for `c` from its device's frames.
size_t fetch(const Device& d, Client& c, input_event* out, size_t max) {
  size_t n = 0;
  if (d.head - c.position >= clientQueueSize(d)) {
    // The kernel's queue for this reader ran over: what is left is SYN_DROPPED and the newest
    // frame.
    const uint64_t oldest = d.head > kRingEvents ? d.head - kRingEvents : 0;
    uint64_t start = d.head - 1;
    while (start > oldest && !isReport(d.ring[(start - 1) % kRingEvents].event)) --start;
    c.position = start;
    c.inFrame = false;
    c.dropPending = true;
  }
  if (c.dropPending && n < max) {
    input_event& e = out[n++];
    e = d.ring[c.position % kRingEvents].event;
    e.type = EV_SYN;
    e.code = SYN_DROPPED;
    e.value = 0;
    c.dropPending = false;
  }
  while (c.position < d.head && n < max) {
    const uint64_t i = c.position++;
    const RingEntry& entry = d.ring[i % kRingEvents];
    if (entry.grab != 0 && entry.grab != c.id) continue;
    if (isReport(entry.event)) {
      // A frame whose events were all dropped is not passed on.
      if (!c.inFrame) continue;
      c.inFrame = false;
    } else if (entry.event.type == EV_KEY && i < c.keysFlushedUpTo) {
      continue;
    } else {
      c.inFrame = true;
    }
    out[n++] = entry.event;
  }
  return n;
}

bool framePending(const Device& d, const Client& c) {
  Client probe;
  probe.slot = c.slot;
  probe.id = c.id;
  probe.position = c.position;
  probe.keysFlushedUpTo = c.keysFlushedUpTo;
  probe.inFrame = c.inFrame;
  probe.dropPending = c.dropPending;
  input_event e;
  return fetch(d, probe, &e, 1) > 0;
}

short pollMask(Client* c) {
  State* s = shared();
  if (s == nullptr) return POLLHUP | POLLERR;
  Locked lock(s);
  const Device* d = deviceOf(s, *c);
  if (d == nullptr) return POLLHUP | POLLERR;
  return static_cast<short>(POLLOUT | POLLWRNORM |
                            (framePending(*d, *c) ? POLLIN | POLLRDNORM : 0));
}

void fillNode(const State& s, const Device& d, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5);
  st->st_ino = 1000 + d.generation;
  st->st_mode = S_IFCHR | 0660;
  st->st_nlink = 1;
  st->st_uid = s.uid;
  st->st_gid = s.gid;
  st->st_rdev = makedev(kInputMajor, kEventMinorBase + static_cast<unsigned>(d.number));
  st->st_blksize = 4096;
  st->st_atim = st->st_mtim = st->st_ctim = d.plugTime;
}

void fillFolder(const State& s, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  int entries = 2;
  for (const Device& d : s.devices) entries += d.used && d.plugged;
  st->st_dev = makedev(0, 5);
  st->st_ino = 999;
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
  st->st_size = 20 * entries;
  st->st_blksize = 4096;
  st->st_atim = st->st_mtim = st->st_ctim = s.folderTime;
}

// stat of a path of ours: 0, or -1 with errno set.
int statPath(State* s, Place place, int number, struct stat* st) {
  Locked lock(s);
  if (place == Place::Folder) {
    fillFolder(*s, st);
    return 0;
  }
  const Device* d = findDevice(s, number);
  if (d == nullptr || !d->plugged) {
    errno = ENOENT;
    return -1;
  }
  fillNode(*s, *d, st);
  return 0;
}

int statFd(Client* c, struct stat* st) {
  State* s = shared();
  Locked lock(s);
  fillNode(*s, s->devices[c->slot], st);
  return 0;
}

int accessPath(State* s, Place place, int number, int mode) {
  struct stat st;
  if (statPath(s, place, number, &st) != 0) return -1;
  if (mode == F_OK) return 0;
  const uid_t uid = getuid();
  unsigned allowed;
  if (uid == 0) {
    // Root may read and write anything, and execute what anyone may.
    allowed = R_OK | W_OK | ((st.st_mode & 0111) ? X_OK : 0);
  } else if (uid == st.st_uid) {
    allowed = (st.st_mode >> 6) & 7;
  } else if (getgid() == st.st_gid) {
    allowed = (st.st_mode >> 3) & 7;
  } else {
    allowed = st.st_mode & 7;
  }
  if ((static_cast<unsigned>(mode) & ~allowed) != 0) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int openNode(State* s, int number, int flags) {
  if (flags & O_DIRECTORY) {
    errno = ENOTDIR;
    return -1;
  }
  if ((flags & O_CREAT) && (flags & O_EXCL)) {
    errno = EEXIST;
    return -1;
  }
  Locked lock(s);
  Device* d = findDevice(s, number);
  if (d == nullptr || !d->plugged) {
    errno = ENOENT;
    return -1;
  }
  // A real descriptor behind it keeps the flags, close-on-exec and the numbering honest.
  const int fd = REAL(open)("/dev/null", (flags & O_ACCMODE) | (flags & (O_NONBLOCK | O_CLOEXEC)));
  if (fd < 0) return -1;
  if (fd >= kMaxFd) {
    REAL(close)(fd);
    errno = EMFILE;
    return -1;
  }
  auto* c = new Client;
  c->slot = static_cast<int>(d - s->devices);
  c->generation = d->generation;
  c->id = s->nextId++;
  c->position = d->head;
  c->keysFlushedUpTo = 0;
  c->inFrame = false;
  c->dropPending = false;
  c->revoked = false;
  g_clientCount.fetch_add(1);
  release(g_clients[fd].exchange(c));
  return fd;
}

// open, openat and friends: -2 when the path is not ours.
int openPath(const char* path, int flags) {
  int number;
  const Place place = placeOf(path, &number);
  if (place != Place::Inside) return -2;
  State* s = shared();
  if (s == nullptr) return -2;
  return openNode(s, number, flags);
}

ssize_t readNode(int fd, Client* c, void* buf, size_t count) {
  if (count != 0 && count < sizeof(input_event)) {
    errno = EINVAL;
    return -1;
  }
  State* s = shared();
  for (;;) {
    {
      Locked lock(s);
      const Device* d = deviceOf(s, *c);
      if (d == nullptr) {
        errno = ENODEV;
        return -1;
      }
      const bool pending = framePending(*d, *c);
      const bool nonblocking = (REAL(fcntl)(fd, F_GETFL) & O_NONBLOCK) != 0;
      if (!pending && nonblocking) {
        errno = EAGAIN;
        return -1;
      }
      if (count == 0) return 0;
      const size_t n = fetch(*d, *c, static_cast<input_event*>(buf), count / sizeof(input_event));
      if (n > 0) return static_cast<ssize_t>(n * sizeof(input_event));
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

int bitsToUser(const unsigned long* bits, unsigned maxbit, unsigned size, void* p) {
  static const unsigned long none[kKeyLongs] = {};
  int len = static_cast<int>((maxbit + kBitsPerLong - 1) / kBitsPerLong * sizeof(long));
  if (len > static_cast<int>(size)) len = static_cast<int>(size);
  std::memcpy(p, bits != nullptr ? bits : none, static_cast<size_t>(len));
  return len;
}

int stringToUser(const char* str, bool missingWhenEmpty, unsigned size, void* p) {
  if (missingWhenEmpty && *str == '\0') return -ENOENT;
  int len = static_cast<int>(std::strlen(str) + 1);
  if (len > static_cast<int>(size)) len = static_cast<int>(size);
  std::memcpy(p, str, static_cast<size_t>(len));
  return len;
}

// The evdev driver's ioctl for a live node; returns what the kernel returns (-errno on failure).
int nodeIoctl(Device& d, Client& c, unsigned cmd, void* p) {
  const bool hasAbs = testBit(d.evbit, 1, EV_ABS);
  switch (cmd) {
    case EVIOCGVERSION:
      *static_cast<int*>(p) = EV_VERSION;
      return 0;
    case EVIOCGID:
      std::memcpy(p, &d.id, sizeof d.id);
      return 0;
    case EVIOCGREP:
    case EVIOCSREP:
    case EVIOCRMFF:
      return -ENOSYS;
    case EVIOCGEFFECTS:
      *static_cast<int*>(p) = 0;
      return 0;
    case EVIOCGRAB:
      if (p != nullptr) {
        if (d.grab != 0) return -EBUSY;
        d.grab = c.id;
        return 0;
      }
      if (d.grab != c.id) return -EINVAL;
      d.grab = 0;
      return 0;
    case EVIOCREVOKE:
      if (p != nullptr) return -EINVAL;
      c.revoked = true;
      if (d.grab == c.id) d.grab = 0;
      return 0;
  }
  const unsigned size = _IOC_SIZE(cmd);
  switch (cmd & ~(_IOC_SIZEMASK << _IOC_SIZESHIFT)) {
    case EVIOCGPROP(0):
      return bitsToUser(nullptr, INPUT_PROP_MAX, size, p);
    case EVIOCGKEY(0):
      c.keysFlushedUpTo = d.head;
      return bitsToUser(d.key, KEY_MAX, size, p);
    case EVIOCGLED(0):
      return bitsToUser(nullptr, LED_MAX, size, p);
    case EVIOCGSND(0):
      return bitsToUser(nullptr, SND_MAX, size, p);
    case EVIOCGSW(0):
      return bitsToUser(nullptr, SW_MAX, size, p);
    case EVIOCGNAME(0):
      return stringToUser(d.name, false, size, p);
    case EVIOCGPHYS(0):
      return stringToUser(d.phys, true, size, p);
    case EVIOCGUNIQ(0):
      return stringToUser(d.uniq, true, size, p);
    case EVIOCSFF & ~(_IOC_SIZEMASK << _IOC_SIZESHIFT):
      return -ENOSYS;
  }
  if (_IOC_TYPE(cmd) != 'E') return -EINVAL;
  const unsigned nr = _IOC_NR(cmd);
  if (_IOC_DIR(cmd) == _IOC_READ) {
    if ((nr & ~EV_MAX) == _IOC_NR(EVIOCGBIT(0, 0))) {
      switch (nr & EV_MAX) {
        case 0:
          return bitsToUser(d.evbit, EV_MAX, size, p);
        case EV_KEY:
          return bitsToUser(d.keybit, KEY_MAX, size, p);
        case EV_REL:
          return bitsToUser(nullptr, REL_MAX, size, p);
        case EV_ABS:
          return bitsToUser(d.absbit, ABS_MAX, size, p);
        case EV_MSC:
          return bitsToUser(nullptr, MSC_MAX, size, p);
        case EV_LED:
          return bitsToUser(nullptr, LED_MAX, size, p);
        case EV_SND:
          return bitsToUser(nullptr, SND_MAX, size, p);
        case EV_FF:
          return bitsToUser(nullptr, FF_MAX, size, p);
        case EV_SW:
          return bitsToUser(nullptr, SW_MAX, size, p);
        default:
          return -EINVAL;
      }
    }
    if ((nr & ~ABS_MAX) == _IOC_NR(EVIOCGABS(0))) {
      if (!hasAbs) return -EINVAL;
      const unsigned code = nr & ABS_MAX;
      if (d.sweep) sweepStep(d, static_cast<int>(code));
      std::memcpy(p, &d.abs[code], std::min<size_t>(size, sizeof(input_absinfo)));
      return 0;
    }
  }
  if (_IOC_DIR(cmd) == _IOC_WRITE && (nr & ~ABS_MAX) == _IOC_NR(EVIOCSABS(0))) {
    if (!hasAbs) return -EINVAL;
    const unsigned code = nr & ABS_MAX;
    input_absinfo abs{};
    std::memcpy(&abs, p, std::min<size_t>(size, sizeof abs));
    if (code == ABS_MT_SLOT) return -EINVAL;
    d.abs[code] = abs;
    return 0;
  }
  return -EINVAL;
}

// poll over a set in which some descriptors are ours: ours are looked at in between short waits
// on the others. `wait` waits on the others for up to the given milliseconds.
template <class Wait>
int pollMixed(pollfd* fds, nfds_t nfds, int timeoutMs, Wait wait) {
  std::vector<pollfd> others;
  std::vector<nfds_t> where;
  for (nfds_t i = 0; i < nfds; ++i) {
    if (fds[i].fd >= 0 && clientOf(fds[i].fd) == nullptr) {
      others.push_back(fds[i]);
      where.push_back(i);
    }
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int ready = 0;
    for (nfds_t i = 0; i < nfds; ++i) {
      Client* c = clientOf(fds[i].fd);
      if (c == nullptr) continue;
      fds[i].revents = static_cast<short>(pollMask(c) & (fds[i].events | POLLHUP | POLLERR));
      ready += fds[i].revents != 0;
    }
    int elapsed = 0;
    if (timeoutMs > 0) {
      timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      elapsed = static_cast<int>((t.tv_sec - start.tv_sec) * 1000 +
                                 (t.tv_nsec - start.tv_nsec) / 1000000);
    }
    const bool last = ready > 0 || timeoutMs == 0 || (timeoutMs > 0 && elapsed >= timeoutMs);
    const int slice = last ? 0 : timeoutMs < 0 ? 2 : std::min(2, timeoutMs - elapsed);
    if (!others.empty()) {
      const int r = wait(others.data(), others.size(), slice);
      if (r < 0) return -1;
      for (size_t k = 0; k < others.size(); ++k) {
        fds[where[k]].revents = others[k].revents;
        ready += others[k].revents != 0;
      }
    } else if (slice > 0) {
      const timespec pause{0, slice * 1000000L};
      if (nanosleep(&pause, nullptr) != 0 && errno == EINTR) return -1;
    }
    if (ready > 0 || last) return ready;
  }
}

bool anyOurs(const pollfd* fds, nfds_t nfds) {
  if (g_clientCount.load(std::memory_order_relaxed) == 0) return false;
  for (nfds_t i = 0; i < nfds; ++i) {
    if (clientOf(fds[i].fd) != nullptr) return true;
  }
  return false;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  const int r = openPath(path, flags);
  return r != -2 ? r : REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (path[0] == '/' || dirfd == AT_FDCWD) {
    const int r = openPath(path, flags);
    if (r != -2) return r;
  }
  return REAL(openat)(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }

int close(int fd) {
  if (clientOf(fd) != nullptr) release(g_clients[fd].exchange(nullptr));
  return REAL(close)(fd);
}

ssize_t read(int fd, void* buf, size_t count) {
  if (Client* c = clientOf(fd)) return readNode(fd, c, buf, count);
  return REAL(read)(fd, buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t) { return read(fd, buf, count); }

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  Client* c = clientOf(fd);
  if (c == nullptr) return REAL(ioctl)(fd, request, arg);
  State* s = shared();
  Locked lock(s);
  Device* d = deviceOf(s, *c);
  const int r = d == nullptr ? -ENODEV : nodeIoctl(*d, *c, static_cast<unsigned>(request), arg);
  if (r < 0) {
    errno = -r;
    return -1;
  }
  return r;
}

namespace {
// fcntl's duplicating commands share the open node; the rest work on the descriptor behind it.
int fcntlWith(int (*real)(int, int, ...), int fd, int cmd, void* arg) {
  const int r = real(fd, cmd, arg);
  if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
    if (Client* c = clientOf(fd); c != nullptr && r < kMaxFd) attach(r, c);
  }
  return r;
}
}  // namespace

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntlWith(REAL(fcntl), fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntlWith(REAL(fcntl64), fd, cmd, arg);
}

int dup(int fd) noexcept {
  const int r = REAL(dup)(fd);
  if (Client* c = clientOf(fd); c != nullptr && r >= 0 && r < kMaxFd) attach(r, c);
  return r;
}

int dup2(int fd, int fd2) noexcept {
  Client* c = clientOf(fd);
  const int r = REAL(dup2)(fd, fd2);
  if (r >= 0 && r != fd && r < kMaxFd) {
    if (c != nullptr) {
      attach(r, c);
    } else if (clientOf(r) != nullptr) {
      release(g_clients[r].exchange(nullptr));
    }
  }
  return r;
}

int dup3(int fd, int fd2, int flags) noexcept {
  Client* c = clientOf(fd);
  const int r = REAL(dup3)(fd, fd2, flags);
  if (r >= 0 && r < kMaxFd) {
    if (c != nullptr) {
      attach(r, c);
    } else if (clientOf(r) != nullptr) {
      release(g_clients[r].exchange(nullptr));
    }
  }
  return r;
}

int poll(pollfd* fds, nfds_t nfds, int timeout) {
  if (!anyOurs(fds, nfds)) return REAL(poll)(fds, nfds, timeout);
  return pollMixed(fds, nfds, timeout,
                   [](pollfd* f, nfds_t n, int ms) { return REAL(poll)(f, n, ms); });
}

int ppoll(pollfd* fds, nfds_t nfds, const timespec* timeout, const sigset_t* sigmask) {
  if (!anyOurs(fds, nfds)) return REAL(ppoll)(fds, nfds, timeout, sigmask);
  const int ms =
      timeout == nullptr
          ? -1
          : static_cast<int>(std::min<long long>(
                INT_MAX, timeout->tv_sec * 1000LL + (timeout->tv_nsec + 999999) / 1000000));
  return pollMixed(fds, nfds, ms, [sigmask](pollfd* f, nfds_t n, int slice) {
    const timespec t{slice / 1000, (slice % 1000) * 1000000L};
    return REAL(ppoll)(f, n, &t, sigmask);
  });
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
  bool ours = false;
  if (g_clientCount.load(std::memory_order_relaxed) != 0) {
    for (int fd = 0; fd < nfds && !ours; ++fd) {
      const bool asked = (readfds && FD_ISSET(fd, readfds)) ||
                         (writefds && FD_ISSET(fd, writefds)) ||
                         (exceptfds && FD_ISSET(fd, exceptfds));
      ours = asked && clientOf(fd) != nullptr;
    }
  }
  if (!ours) return REAL(select)(nfds, readfds, writefds, exceptfds, timeout);
  // As the kernel does it: a poll of every descriptor asked about.
  std::vector<pollfd> fds;
  for (int fd = 0; fd < nfds; ++fd) {
    short events = 0;
    if (readfds && FD_ISSET(fd, readfds)) events |= POLLIN;
    if (writefds && FD_ISSET(fd, writefds)) events |= POLLOUT;
    if (exceptfds && FD_ISSET(fd, exceptfds)) events |= POLLPRI;
    if (events != 0) fds.push_back({fd, events, 0});
  }
  const int ms = timeout == nullptr
                     ? -1
                     : static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
  const int r = pollMixed(fds.data(), fds.size(), ms,
                          [](pollfd* f, nfds_t n, int slice) { return REAL(poll)(f, n, slice); });
  if (r < 0) return -1;
  for (const pollfd& p : fds) {
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
  }
  if (readfds) FD_ZERO(readfds);
  if (writefds) FD_ZERO(writefds);
  if (exceptfds) FD_ZERO(exceptfds);
  int count = 0;
  for (const pollfd& p : fds) {
    if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLRDNORM | POLLHUP | POLLERR))) {
      FD_SET(p.fd, readfds);
      ++count;
    }
    if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLWRNORM | POLLERR))) {
      FD_SET(p.fd, writefds);
      ++count;
    }
    if ((p.events & POLLPRI) && (p.revents & POLLPRI)) {
      FD_SET(p.fd, exceptfds);
      ++count;
    }
  }
  if (timeout != nullptr && count == 0) *timeout = timeval{0, 0};
  return count;
}

int stat(const char* path, struct stat* st) noexcept {
  int number;
  const Place place = placeOf(path, &number);
  if (place != Place::Elsewhere) {
    if (State* s = shared()) return statPath(s, place, number, st);
  }
  return REAL(stat)(path, st);
}

int lstat(const char* path, struct stat* st) noexcept {
  int number;
  const Place place = placeOf(path, &number);
  if (place != Place::Elsewhere) {
    if (State* s = shared()) return statPath(s, place, number, st);
  }
  return REAL(lstat)(path, st);
}

int fstat(int fd, struct stat* st) noexcept {
  if (Client* c = clientOf(fd)) return statFd(c, st);
  return REAL(fstat)(fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  if (path[0] == '\0' && (flags & AT_EMPTY_PATH)) {
    if (Client* c = clientOf(dirfd)) return statFd(c, st);
  }
  int number;
  const Place place = placeOf(path, &number);
  if (place != Place::Elsewhere) {
    if (State* s = shared()) return statPath(s, place, number, st);
  }
  return REAL(fstatat)(dirfd, path, st, flags);
}

static_assert(sizeof(struct stat) == sizeof(struct stat64));

int stat64(const char* path, struct stat64* st) noexcept {
  return stat(path, reinterpret_cast<struct stat*>(st));
}
int lstat64(const char* path, struct stat64* st) noexcept {
  return lstat(path, reinterpret_cast<struct stat*>(st));
}
int fstat64(int fd, struct stat64* st) noexcept {
  return fstat(fd, reinterpret_cast<struct stat*>(st));
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

int access(const char* path, int mode) noexcept {
  int number;
  const Place place = placeOf(path, &number);
  if (place != Place::Elsewhere) {
    if (State* s = shared()) return accessPath(s, place, number, mode);
  }
  return REAL(access)(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  int number;
  const Place place = placeOf(path, &number);
  if (place != Place::Elsewhere) {
    if (State* s = shared()) return accessPath(s, place, number, mode);
  }
  return REAL(faccessat)(dirfd, path, mode, flags);
}

int scandir(const char* dir, dirent*** namelist, int (*filter)(const dirent*),
            int (*compar)(const dirent**, const dirent**)) {
  int number;
  State* s = placeOf(dir, &number) == Place::Folder ? shared() : nullptr;
  if (s == nullptr) return REAL(scandir)(dir, namelist, filter, compar);
  std::vector<dirent> all;
  auto entry = [&all](const char* name, unsigned char type, ino_t ino) {
    dirent e{};
    e.d_ino = ino;
    e.d_off = static_cast<off_t>(all.size() + 1);
    e.d_reclen = sizeof(dirent);
    e.d_type = type;
    std::strncpy(e.d_name, name, sizeof e.d_name - 1);
    all.push_back(e);
  };
  entry(".", DT_DIR, 999);
  entry("..", DT_DIR, 1);
  {
    Locked lock(s);
    for (int n = 0; n < 32; ++n) {
      const Device* d = findDevice(s, n);
      if (d == nullptr || !d->plugged) continue;
      entry(("event" + std::to_string(n)).c_str(), DT_CHR, 1000 + d->generation);
    }
  }
  std::vector<dirent*> kept;
  for (const dirent& e : all) {
    if (filter != nullptr && filter(&e) == 0) continue;
    auto* copy = static_cast<dirent*>(std::malloc(sizeof(dirent)));
    if (copy == nullptr) {
      for (dirent* k : kept) std::free(k);
      errno = ENOMEM;
      return -1;
    }
    *copy = e;
    kept.push_back(copy);
  }
  auto** list =
      static_cast<dirent**>(std::malloc(std::max<size_t>(1, kept.size()) * sizeof(dirent*)));
  if (list == nullptr) {
    for (dirent* k : kept) std::free(k);
    errno = ENOMEM;
    return -1;
  }
  std::copy(kept.begin(), kept.end(), list);
  if (compar != nullptr && kept.size() > 1) {
    std::qsort(list, kept.size(), sizeof(dirent*),
               reinterpret_cast<int (*)(const void*, const void*)>(compar));
  }
  *namelist = list;
  return static_cast<int>(kept.size());
}

int scandir64(const char* dir, dirent64*** namelist, int (*filter)(const dirent64*),
              int (*compar)(const dirent64**, const dirent64**)) {
  static_assert(sizeof(dirent) == sizeof(dirent64));
  return scandir(dir, reinterpret_cast<dirent***>(namelist),
                 reinterpret_cast<int (*)(const dirent*)>(filter),
                 reinterpret_cast<int (*)(const dirent**, const dirent**)>(compar));
}

int inotify_add_watch(int fd, const char* path, uint32_t mask) noexcept {
  int number;
  if (placeOf(path, &number) != Place::Elsewhere && shared() != nullptr) {
    errno = ENOSPC;
    return -1;
  }
  return REAL(inotify_add_watch)(fd, path, mask);
}

}  // extern "C"
