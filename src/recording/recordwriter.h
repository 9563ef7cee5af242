#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "measurement/csvrows.h"
#include "measurement/recordingstatus.h"
#include "measurement/tick.h"

// The thread that owns a recording's file, and what the poll tick and the recorder hand it. One
// recording is open at a time; its descriptor never blocks. The file is opened on the thread,
// its header written once the names are known, the ticks turned into whole lines every quarter
// of a second. A file that exists keeps what it holds: the recording is appended after it with a
// header of its own, in the style of the file's first header. A file's data is handed to the
// disk (fdatasync) every kSyncPeriod while rows come, and at its end, so a power cut loses at
// most that much. A file renamed away (logrotate) is noticed at the next flush and followed by a
// new one at the path, with its header; one truncated under it (copytruncate) is written on at
// its new end. A full disk (or quota) pauses the recording: its rows are dropped and counted,
// and every kRetryPeriod the writer tries again, going on with whole rows once there is room;
// any other failure ends it. The pause and the end of a recording that fails are said on
// standard error too, for a station without a screen. A pipe or FIFO is written without ever
// waiting for its reader: lines its reader has not taken yet wait in a backlog of at most
// kBacklogLimit bytes, past which the recording ends; a reader that goes away ends it too.
// A file or FIFO is locked (flock) for as long as it is recorded into: one that another
// instrument records into is refused with "Не удаётся записать в файл <path>: его уже записывает
// другой Kalorix", nothing written.
// Standard C++ and POSIX only; texts are UTF-8.
class RecordWriter {
 public:
  // How often the writer hands what it holds to the file.
  static constexpr std::chrono::milliseconds kFlushPeriod{250};
  // How often, at most, a file's data is handed to the disk while rows come.
  static constexpr std::chrono::milliseconds kSyncPeriod{2000};
  // How often a recording paused by a full disk tries to write again.
  static constexpr std::chrono::milliseconds kRetryPeriod{5000};
  // The text that may wait for a reader that does not keep up.
  static constexpr size_t kBacklogLimit = 4 << 20;
  // How long a stopped recording's rest may wait for its reader before it is given up, and how
  // long the end of the program waits for it.
  static constexpr std::chrono::milliseconds kDrainWait{1000};
  // Ticks that may wait for a writer held up in a write; it takes them four times a second.
  static constexpr size_t kMaxWaitingTicks = 32768;

  // One recording as it is asked for.
  struct Request {
    uint64_t id = 0;
    std::string fileName;  // as open() takes it
    std::string path;      // absolute, for the messages
    char localeDecimal = '.';
    // On the monotonic clock: the rows count their seconds from it.
    std::chrono::steady_clock::time_point start;
    // The channel and sensor names of the header, when known already.
    std::optional<RecordingNames> names;
  };
  // What the thread tells of a recording: its file is open and takes the ticks (told again when
  // it pauses for room and when it goes on), or the recording is over (its rest written and the
  // file closed, or the file never opened).
  struct Answer {
    uint64_t id = 0;
    bool open = false;
    // Open, but waiting for room on a full disk.
    bool paused = false;
    // Why it could not start or ended early; empty when it ended as asked.
    std::string message;
  };
  // Called on the writer thread with each answer, in the order they happen.
  using Told = std::function<void(const Answer& answer)>;

  // A writer whose answers go to `told`; its thread starts with the first recording.
  explicit RecordWriter(Told told);
  // Stops telling, gives the rest at most about kDrainWait to be written and ends the thread.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Queues `request` as the recording the ticks go to from now on, without waiting for the
  // thread, which tells when its file is open or that it was refused. Returns the refusal known
  // at once, that the thread cannot run.
  std::optional<std::string> start(Request request);
  // The recording under way takes no more ticks; the thread writes the rest, without being
  // waited for, and tells when it is over.
  void stop();
  // Gives the recording under way the names of its header, when it has none yet.
  void setNames(const RecordingNames& names);
  // What the poll tick calls: a copy of the tick into the buffer of the recording under way. It
  // may outlive the writer.
  std::function<void(const TickRecord&)> tickTaker() const;
  // A file is still open: recorded into, or the rest of a stopped recording waiting for its
  // reader.
  bool busy() const;
  // What the page tells of the recordings; it may outlive the writer.
  std::shared_ptr<const RecordingStatus> status() const;

 private:
  struct Session;
  struct Shared;
  class Thread;
  // Asks the thread to look at the shared state again.
  void wake() const;

  std::shared_ptr<Shared> m_shared;
  std::thread m_thread;
};

// Points of the writer thread at which a test may hold it.
enum class RecordWriterStep {
  Open,   // a file is about to be opened
  Write,  // lines are about to be made and handed to the file
  Sync,   // the file's data is about to be handed to the disk
};
// Test seam: called on the writer thread at each step, which waits for it to return.
void setRecordWriterHook(std::function<void(RecordWriterStep)> hook);
