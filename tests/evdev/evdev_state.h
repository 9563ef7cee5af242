#pragma once

// The state of the emulated event devices, shared through a file that every process involved
// maps: the preloaded library in the program under test, the test itself, the evdev-ctl tool.
// Everything in it is plain data at fixed places, guarded by one process-shared mutex.
//
// The operations here are the kernel's input core as far as a joystick needs it: a device
// reports values, the core drops what did not change (after the axis's fuzz filter) and passes
// the rest to every open node as one frame ending in SYN_REPORT.

#include <linux/input.h>
#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace evdevemu {

inline constexpr uint32_t kMagic = 0x4b455644;  // "KEVD"
inline constexpr uint32_t kVersion = 1;
inline constexpr int kMaxDevices = 8;
inline constexpr uint64_t kRingEvents = 4096;
inline constexpr size_t kBitsPerLong = sizeof(unsigned long) * 8;
inline constexpr size_t kKeyLongs = (KEY_MAX + kBitsPerLong) / kBitsPerLong;
inline constexpr size_t kAbsLongs = (ABS_MAX + kBitsPerLong) / kBitsPerLong;

// The folder and the node names the emulation answers for.
inline constexpr const char* kFolder = "/dev/input";
// Character device major of input nodes; event nodes start at minor 64.
inline constexpr unsigned kInputMajor = 13;
inline constexpr unsigned kEventMinorBase = 64;

// The environment variable that names the state file.
inline constexpr const char* kStateVariable = "KALORIX_EVDEV_STATE";

struct RingEntry {
  input_event event;
  uint64_t grab;  // the client that had grabbed the device when it was sent, or 0
};

struct Device {
  int32_t used;
  int32_t number;  // N of /dev/input/eventN
  int32_t plugged;
  int32_t sweep;
  // New at every plug: a node opened before the device last went away stays dead.
  uint64_t generation;
  timespec plugTime;
  char name[256];
  char phys[64];  // empty: the device has none (ENOENT, as a kernel answers)
  char uniq[64];
  input_id id;
  unsigned long evbit[1];
  unsigned long keybit[kKeyLongs];
  unsigned long absbit[kAbsLongs];
  unsigned long key[kKeyLongs];  // buttons held
  input_absinfo abs[ABS_CNT];
  int8_t sweepDirection[ABS_CNT];
  uint64_t grab;  // client holding EVIOCGRAB, or 0
  uint64_t head;  // events sent so far; entry i is ring[i % kRingEvents]
  RingEntry ring[kRingEvents];
};

struct State {
  uint32_t magic;
  uint32_t version;
  uint64_t size;
  pthread_mutex_t mutex;
  uid_t uid;  // owner of the nodes: whoever made the state
  gid_t gid;
  timespec folderTime;  // modification time of the folder: moves on every plug and unplug
  uint64_t nextId;      // for clients and plugs, never reused
  Device devices[kMaxDevices];
};

// Makes a new, empty state file at `path` (replacing one there) and maps it.
State* createState(const std::string& path);
// Maps an existing state file, or returns nullptr (errno set) when it is missing or not one.
State* mapState(const std::string& path);

// Holds the state's mutex; a holder that died leaves it usable.
class Locked {
 public:
  explicit Locked(State* state);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  State* m_state;
};

bool testBit(const unsigned long* bits, size_t longs, unsigned bit);
void setBit(unsigned long* bits, unsigned bit, bool on = true);

Device* findDevice(State* state, int number);
timespec now();

// Input core: the device reports `count` axis values in one frame. Values pass the fuzz filter
// first; unchanged ones send nothing, and a frame with nothing in it is not sent at all.
// While the device is unplugged the values are only stored (it reports them when plugged).
void reportAxes(Device& device, const int* codes, const int* values, int count);
// Input core: a button goes down or up; nothing is sent when it already is.
void reportKey(Device& device, int code, bool down);
void plug(State* state, Device& device);
void unplug(State* state, Device& device);

// The size of the queue the kernel gives each open node of this device (in events).
uint64_t clientQueueSize(const Device& device);

// For a sweeping device: moves axis `code` by one step (turning at either end of its range) and
// sends the frame, so every read of it sees a new value.
void sweepStep(Device& device, int code);

}  // namespace evdevemu
