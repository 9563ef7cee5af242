#include "recording/recordwriter.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/instancelock.h"
#include "base/writeall.h"

namespace {

using Clock = std::chrono::steady_clock;

// Why a recording could not start or ended early.
enum class Why { System, Deleted, NoReader, TooSlow };
struct Trouble {
  Why why = Why::System;
  int error = 0;
};

std::string reasonText(Trouble trouble) {
  switch (trouble.why) {
    case Why::Deleted:
      return "файл удалён";
    case Why::NoReader:
      return "канал никто не читает";
    case Why::TooSlow:
      return "читающая программа не успевает читать";
    case Why::System:
      break;
  }
  return std::generic_category().message(trouble.error);
}

std::string refusalText(const std::string& path, Trouble trouble) {
  return "Не удаётся записать в файл " + path + ": " + reasonText(trouble);
}

std::string failureText(const std::string& path, Trouble trouble) {
  return "Запись в файл " + path + " прервана: " + reasonText(trouble);
}

std::string pausedText(const std::string& path, int error) {
  return "Запись в файл " + path + " приостановлена: нет места (" +
         std::generic_category().message(error) + "); новая попытка каждые " +
         std::to_string(RecordWriter::kRetryPeriod.count() / 1000) + " с";
}

std::string resumedText(const std::string& path, uint64_t dropped) {
  return "Запись в файл " + path + " продолжена, пропущено строк: " + std::to_string(dropped);
}

// A full disk or quota: room may come back.
bool noRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Writes all of `text` at the end of a regular file. A write cut short (a full disk) is taken
// back, so the file never ends in part of a line; only the bytes written here are taken.
int writeAllToFile(int fd, std::string_view text) {
  size_t done = 0;
  const int error =
      putAll(text, done, [fd](const char* data, size_t size) { return ::write(fd, data, size); });
  struct stat st {};
  if (error != 0 && done > 0 && ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(done)) {
    // Should the cut fail as well, the write's own failure is still what is reported.
    [[maybe_unused]] const int cut = ::ftruncate(fd, st.st_size - static_cast<off_t>(done));
  }
  return error;
}

// Writes what a pipe, FIFO or terminal takes now of `text` from `sent` on, never waiting. The
// pieces are whole lines of at most PIPE_BUF bytes where the lines allow it: a pipe takes such a
// piece whole or not at all, so its reader never holds part of a line, even when the recording
// ends. Returns 0 or the error; a full pipe is none.
int writeWhatFits(int fd, std::string_view text, size_t& sent) {
  const int error = putAll(text, sent, [fd](const char* data, size_t size) {
    const std::string_view rest(data, size);
    size_t piece = rest.size();
    if (piece > PIPE_BUF) {
      size_t end = rest.rfind('\n', PIPE_BUF - 1);
      if (end == std::string_view::npos) end = rest.find('\n');
      if (end != std::string_view::npos) piece = end + 1;
    }
    return ::write(fd, data, piece);
  });
  // A full pipe is no error: the rest goes later.
  return error == EAGAIN || error == EWOULDBLOCK ? 0 : error;
}

// Writes a line to standard error, from the writer: it may be a pipe nobody reads.
void sayOnStandardError(const std::string& text) {
  [[maybe_unused]] const int error = writeAll(STDERR_FILENO, text + '\n');
}

std::mutex hookMutex;
std::function<void(RecordWriterStep)> hook;

// Lets a test hold the thread at `step`.
void reach(RecordWriterStep step) {
  std::function<void(RecordWriterStep)> h;
  {
    const std::lock_guard<std::mutex> lock(hookMutex);
    h = hook;
  }
  if (h) h(step);
}

// Hands the file's data to the disk; 0, or the error. A file that cannot be synced at all (a
// pseudo file system) counts as synced.
int syncData(int fd) {
  reach(RecordWriterStep::Sync);
  int r = 0;
  do r = ::fdatasync(fd);
  while (r != 0 && errno == EINTR);
  if (r == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

int wholeMilliseconds(Clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30));
}

}  // namespace

// One recording as it was asked for. The fields under "guarded" are shared with the writer and
// the tick taker under Shared::mutex; the others do not change once it is queued.
struct RecordWriter::Session {
  explicit Session(Request r) : request(std::move(r)), names(std::move(request.names)) {}

  Request request;

  // guarded:
  // The channel and sensor names of the header, once the main window has them: a recording
  // started before the windows are made writes its header when they are.
  std::optional<RecordingNames> names;
  std::vector<TickRecord> ticks;
  // More than kMaxWaitingTicks waited for the writer.
  bool overflow = false;
  bool stop = false;
};

// What the front, its tick taker and the thread share; the thread holds it too, so it may
// outlive the front.
struct RecordWriter::Shared {
  explicit Shared(Told t)
      : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        wakeError(wakeFd < 0 ? errno : 0),
        told(std::move(t)) {}
  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Tells the front, while it listens, that a session is open, could not start or ended.
  void tell(const Answer& answer) {
    const std::lock_guard<std::mutex> lock(toldMutex);
    if (told) told(answer);
  }

  const int wakeFd;
  const int wakeError;

  std::mutex mutex;
  // The thread has ended.
  std::condition_variable endedChanged;
  // The session the ticks go to.
  std::shared_ptr<Session> current;
  // Sessions to open, in order.
  std::deque<std::shared_ptr<Session>> queue;
  // A session is open in the thread.
  bool writing = false;
  // The program ends: what is left is given up at quitBy.
  bool quit = false;
  Clock::time_point quitBy;
  bool ended = false;

  std::mutex toldMutex;
  Told told;

  RecordingStatus status;
};

// The writer thread: one session open at a time, its file descriptor never blocking, woken by
// the front's eventfd, a reader taking what it could not yet take, and four times a second.
class RecordWriter::Thread {
 public:
  explicit Thread(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

  // Serves the sessions until the front quits and nothing is left, or the time to quit is up.
  void run() {
    // A reader that went away gives EPIPE instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
      std::shared_ptr<Session> next;
      bool stop = false, overflow = false, newer = false, quit = false;
      Clock::time_point quitBy;
      {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        quit = m_shared->quit;
        quitBy = m_shared->quitBy;
        if (quit && Clock::now() >= quitBy) {
          // Given up: nothing more is written.
          m_shared->queue.clear();
          if (m_open) ::close(m_open->fd);
          m_open.reset();
          m_shared->status.on = false;
          m_shared->status.paused = false;
        }
        if (m_open && m_open->headerDue && m_open->session->names) {
          m_open->names = *m_open->session->names;
          m_open->rows.appendHeader(m_open->names, m_open->pending);
          m_open->headerDue = false;
        }
        if (m_open) {
          // The buffers change hands, so neither side allocates once both have grown.
          m_batch.swap(m_open->session->ticks);
          stop = m_open->session->stop;
          overflow = m_open->session->overflow;
          newer = !m_shared->queue.empty();
        } else if (!m_shared->queue.empty()) {
          next = std::move(m_shared->queue.front());
          m_shared->queue.pop_front();
          m_shared->writing = true;
        } else {
          m_shared->writing = false;
          if (quit) {
            m_shared->ended = true;
            m_shared->endedChanged.notify_all();
            return;
          }
        }
      }
      if (next) {
        open(std::move(next));
        continue;
      }
      if (m_open) {
        write(stop, overflow, newer, quit);
        // Ended: the next session, or the end of the thread, is not kept waiting.
        if (!m_open) continue;
      }
      wait(quit, quitBy);
    }
  }

 private:
  struct Open {
    Open(std::shared_ptr<Session> s, int f, const struct stat& st, const AppendStyle& style)
        : session(std::move(s)),
          fd(f),
          regular(S_ISREG(st.st_mode)),
          dev(st.st_dev),
          ino(st.st_ino),
          rows(style.decimalSeparator, session->request.start, style.faultColumns, style.ackColumn),
          pending(style.before) {}

    std::shared_ptr<Session> session;
    int fd = -1;
    bool regular = false;
    // The file the descriptor writes, to tell whether the path still names it.
    dev_t dev = 0;
    ino_t ino = 0;
    RecordingRows rows;
    // The header waits for the names; no tick comes before them.
    bool headerDue = false;
    // The names of the header written, for the file that follows a renamed one.
    RecordingNames names;
    // Lines not yet taken by a pipe's reader, from `sent` on; for a file, the text owed before
    // the next rows (a header).
    std::string pending;
    size_t sent = 0;
    Clock::time_point lastTake;
    bool stopped = false;
    // A stopped recording's rest is given up when its reader takes nothing until then.
    Clock::time_point giveUpAt;
    // Written since the last sync, which is due then.
    bool unsynced = false;
    Clock::time_point syncDue;
    // Waiting for room since the disk was found full; the next try then.
    bool paused = false;
    Clock::time_point retryAt;
    uint64_t droppedWhilePaused = 0;
  };

  // Opens the session's file without blocking and writes its header when the names are known.
  void open(std::shared_ptr<Session> session) {
    reach(RecordWriterStep::Open);
    const Session& s = *session;
    const int fd = ::open(s.request.fileName.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      const int error = errno;
      // A FIFO opened for writing only, without blocking, has a reader or fails with ENXIO.
      struct stat st {};
      const bool fifo = ::stat(s.request.fileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
      refuse(session,
             error == ENXIO && fifo ? Trouble{Why::NoReader} : Trouble{Why::System, error});
      return;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const bool regular = known && S_ISREG(st.st_mode);
    // Another instrument recording into the same file or FIFO would mix its rows with these;
    // nothing is looked at or written before the lock is held. A device (/dev/null, a terminal)
    // takes any number.
    if (known && (regular || S_ISFIFO(st.st_mode))) {
      if (const auto held = lockRecording(fd, s.request.path)) {
        ::close(fd);
        refuse(session, *held);
        return;
      }
    }
    const AppendStyle style = regular ? styleOfFile(s, st, s.request.localeDecimal)
                                      : appendStyle({}, 0, {}, s.request.localeDecimal);
    Open o(session, fd, st, style);
    {
      const std::lock_guard<std::mutex> lock(m_shared->mutex);
      if (s.names) {
        o.names = *s.names;
        o.rows.appendHeader(o.names, o.pending);
      }
      o.headerDue = !s.names;
    }
    // Nothing reaches the file before its header.
    const int error = o.headerDue ? 0
                      : regular   ? writeAllToFile(fd, o.pending)
                                  : writeWhatFits(fd, o.pending, o.sent);
    if (error != 0) {
      ::close(fd);
      refuse(session, {Why::System, error});
      return;
    }
    if (regular && !o.headerDue) o.pending.clear();
    o.lastTake = Clock::now();
    // Nothing to hand the disk until the header is written.
    o.unsynced = regular && !o.headerDue;
    o.syncDue = o.lastTake + kSyncPeriod;
    m_open = std::move(o);
    m_shared->status.on = true;
    m_shared->tell({m_open->session->request.id, true, false, {}});
  }

  // The separator and decimal sign of the file's first header, when it has one (else those of
  // `decimal`), and what must stand before the new header.
  static AppendStyle styleOfFile(const Session& s, const struct stat& st, char decimal) {
    std::string head;
    std::optional<char> last;
    const int rfd =
        ::open(s.request.fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat rst {};
    if (rfd >= 0 && ::fstat(rfd, &rst) == 0 && rst.st_dev == st.st_dev && rst.st_ino == st.st_ino) {
      head.resize(kRecordingHeadBytes);
      const ssize_t n = ::pread(rfd, head.data(), head.size(), 0);
      head.resize(n > 0 ? static_cast<size_t>(n) : 0);
      char c = 0;
      if (::pread(rfd, &c, 1, st.st_size - 1) == 1) last = c;
    }
    if (rfd >= 0) ::close(rfd);
    return appendStyle(head, static_cast<uint64_t>(st.st_size), last, decimal);
  }

  // The session could not start: told, and said on standard error.
  void refuse(const std::shared_ptr<Session>& session, Trouble trouble) {
    refuse(session, refusalText(session->request.path, trouble));
  }
  void refuse(const std::shared_ptr<Session>& session, const std::string& message) {
    {
      const std::lock_guard<std::mutex> lock(m_shared->mutex);
      m_shared->writing = false;
    }
    m_shared->tell({session->request.id, false, false, message});
    // Also for a start from the command line with nobody at the screen.
    sayOnStandardError(message);
  }

  // Turns the ticks taken into lines and hands the file what it takes; ends the session when it
  // fails, is stopped and written, or its rest waited too long.
  void write(bool stop, bool overflow, bool newer, bool quit) {
    reach(RecordWriterStep::Write);
    Open& o = *m_open;
    const Clock::time_point now = Clock::now();
    // The next flush is a period from now, also while the names are awaited (else the wait
    // that brought us here would end at once, over and over).
    o.lastTake = now;
    if (o.headerDue) {
      // Stopped before the windows gave the names: the file keeps what it held.
      if (stop) end({}, false);
      return;
    }
    if (overflow) return end({Why::TooSlow}, true);
    if (o.regular)
      writeFile(now, stop);
    else
      writePipe(now, stop, newer, quit);
  }

  // A pipe's, FIFO's or device's part of write(): what its reader takes now, the rest waiting
  // in the backlog.
  void writePipe(Clock::time_point now, bool stop, bool newer, bool quit) {
    Open& o = *m_open;
    for (const TickRecord& tick : m_batch) o.rows.appendRow(tick, o.pending);
    m_batch.clear();
    const size_t before = o.sent;
    const int error = writeWhatFits(o.fd, o.pending, o.sent);
    if (error == EPIPE) {
      // Taken, so it does not wait for the thread for ever.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec none{};
      (void)sigtimedwait(&pipe, nullptr, &none);
    }
    if (error != 0) return end({Why::System, error}, true);
    if (o.sent > before) o.giveUpAt = now + kDrainWait;
    if (o.sent == o.pending.size()) {
      o.pending.clear();
      o.sent = 0;
    } else if (o.sent >= o.pending.size() / 2) {
      o.pending.erase(0, o.sent);
      o.sent = 0;
    }
    if (o.pending.size() - o.sent > kBacklogLimit) return end({Why::TooSlow}, true);
    if (!stop) return;
    const bool left = o.pending.size() > o.sent;
    if (!o.stopped) {
      o.stopped = true;
      if (left) o.giveUpAt = now + kDrainWait;
    }
    // The rest waits for its reader until a new recording starts or the reader stops taking it.
    if (!left) return end({}, false);
    if (newer || now >= o.giveUpAt) return end({Why::TooSlow}, !quit);
  }

  // A regular file's part of write(): the path followed when the file was renamed away, the
  // rows handed to the file whole or, while the disk is full, dropped until the next try, the
  // data synced when due.
  void writeFile(Clock::time_point now, bool stop) {
    Open& o = *m_open;
    // A stop tries once more, so the last rows are kept if there is room again.
    const bool tryNow = !o.paused || stop || now >= o.retryAt;
    if (tryNow && !follow()) return end({Why::Deleted}, true);
    const size_t rows = m_batch.size();
    if (!tryNow) {
      drop(rows);
      m_batch.clear();
      return;
    }
    const size_t owed = o.pending.size();
    for (const TickRecord& tick : m_batch) o.rows.appendRow(tick, o.pending);
    m_batch.clear();
    const bool any = !o.pending.empty();
    int error = any ? writeAllToFile(o.fd, o.pending) : 0;
    if (error == 0) {
      o.pending.clear();
      // Writing nothing shows no room: a pause lasts until rows go in.
      if (any) {
        o.unsynced = true;
        if (o.paused) resume();
      }
      if (o.unsynced && now >= o.syncDue) {
        error = syncData(o.fd);
        o.unsynced = false;
        o.syncDue = now + kSyncPeriod;
      }
    } else {
      // Never half a line, nor rows before the header they belong under.
      o.pending.resize(owed);
      if (noRoom(error)) drop(rows);
    }
    if (error == 0) {
      if (stop) end({}, false);
      return;
    }
    if (!noRoom(error)) return end({Why::System, error}, true);
    // Full at the stop: the last rows are lost, which is said unless the pause was.
    if (stop) return end({Why::System, error}, !o.paused);
    pause(error, now);
  }

  // Goes on in a new file at the path when the open one was renamed away (as logrotate does),
  // with its header; false when the open file was deleted. When the path cannot be opened now,
  // the open file takes the rows meanwhile.
  bool follow() {
    Open& o = *m_open;
    const Session& s = *o.session;
    struct stat named {};
    if (::stat(s.request.fileName.c_str(), &named) == 0) {
      if (named.st_dev == o.dev && named.st_ino == o.ino) return true;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      struct stat st {};
      if (::fstat(o.fd, &st) == 0 && st.st_nlink == 0) return false;
    } else {
      return true;
    }
    const int fd = ::open(s.request.fileName.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return true;
    struct stat st {};
    // Only a file follows a file: a FIFO or device put at the path is not written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lockRecording(fd, s.request.path)) {
      ::close(fd);
      return true;
    }
    // What went into the renamed file reaches its disk too.
    if (o.unsynced) (void)syncData(o.fd);
    ::close(o.fd);
    const AppendStyle style = styleOfFile(s, st, o.rows.decimalSeparator());
    o.fd = fd;
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    o.rows =
        RecordingRows(style.decimalSeparator, s.request.start, style.faultColumns, style.ackColumn);
    o.pending = style.before;
    o.rows.appendHeader(o.names, o.pending);
    o.unsynced = false;
    return true;
  }

  // Rows given up for lack of room.
  void drop(size_t rows) {
    if (rows == 0) return;
    m_open->droppedWhilePaused += rows;
    m_shared->status.rowsDropped.fetch_add(rows, std::memory_order_relaxed);
  }

  // The disk is full: said once, told, and tried again every kRetryPeriod.
  void pause(int error, Clock::time_point now) {
    Open& o = *m_open;
    o.retryAt = now + kRetryPeriod;
    if (o.paused) return;
    o.paused = true;
    // What went in before stays.
    if (o.unsynced) (void)syncData(o.fd);
    o.unsynced = false;
    m_shared->status.paused = true;
    sayOnStandardError(pausedText(o.session->request.path, error));
    m_shared->tell({o.session->request.id, true, true, {}});
  }

  // There is room again: the rows go on.
  void resume() {
    Open& o = *m_open;
    o.paused = false;
    m_shared->status.paused = false;
    sayOnStandardError(resumedText(o.session->request.path, o.droppedWhilePaused));
    o.droppedWhilePaused = 0;
    m_shared->tell({o.session->request.id, true, false, {}});
  }

  // Closes the session's file, its data on the disk, and tells it is over; `say` tells why,
  // here and on standard error.
  void end(Trouble trouble, bool say) {
    const std::shared_ptr<Session> session = m_open->session;
    if (m_open->unsynced) (void)syncData(m_open->fd);
    ::close(m_open->fd);
    m_open.reset();
    {
      const std::lock_guard<std::mutex> lock(m_shared->mutex);
      m_shared->writing = false;
    }
    m_shared->status.on = false;
    m_shared->status.paused = false;
    const std::string message = say ? failureText(session->request.path, trouble) : std::string();
    m_shared->tell({session->request.id, false, false, message});
    if (say) sayOnStandardError(message);
  }

  // Sleeps until woken, the file takes more, the next flush or the time to give up.
  void wait(bool quit, Clock::time_point quitBy) {
    pollfd fds[2] = {{m_shared->wakeFd, POLLIN, 0}, {-1, POLLOUT, 0}};
    nfds_t n = 1;
    int timeout = -1;
    if (m_open) {
      const bool draining = m_open->stopped;
      const bool left = m_open->pending.size() > m_open->sent;
      if (left && !m_open->regular) {
        fds[1].fd = m_open->fd;
        n = 2;
      }
      Clock::time_point until = draining ? m_open->giveUpAt : m_open->lastTake + kFlushPeriod;
      if (m_open->unsynced && !m_open->paused) until = std::min(until, m_open->syncDue);
      if (m_open->paused) until = std::min(until, m_open->retryAt);
      timeout = wholeMilliseconds(until - Clock::now());
    }
    if (quit) {
      const int left = wholeMilliseconds(quitBy - Clock::now());
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    (void)::poll(fds, n, timeout);
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      // Only emptied: a wake-up that finds it empty already has nothing to do.
      [[maybe_unused]] const ssize_t got = ::read(m_shared->wakeFd, &count, sizeof count);
    }
  }

  std::shared_ptr<Shared> m_shared;
  std::optional<Open> m_open;
  std::vector<TickRecord> m_batch;
};

RecordWriter::RecordWriter(Told told) : m_shared(std::make_shared<Shared>(std::move(told))) {}

RecordWriter::~RecordWriter() {
  {
    const std::lock_guard<std::mutex> lock(m_shared->toldMutex);
    m_shared->told = nullptr;
  }
  if (!m_thread.joinable()) return;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->quit = true;
    m_shared->quitBy = Clock::now() + kDrainWait;
    wake();
    // A thread held up in a write past it is left to the end of the process.
    ended = m_shared->endedChanged.wait_until(
        lock, m_shared->quitBy + std::chrono::milliseconds{50}, [this] { return m_shared->ended; });
  }
  if (ended)
    m_thread.join();
  else
    m_thread.detach();
}

std::optional<std::string> RecordWriter::start(Request request) {
  int error = m_shared->wakeError;
  if (error == 0 && !m_thread.joinable()) {
    try {
      m_thread = std::thread([shared = m_shared] { Thread(shared).run(); });
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
  }
  if (error != 0) return refusalText(request.path, {Why::System, error});
  auto session = std::make_shared<Session>(std::move(request));
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->queue.push_back(session);
  m_shared->current = std::move(session);
  wake();
  return std::nullopt;
}

void RecordWriter::stop() {
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  const std::shared_ptr<Session> session = std::move(m_shared->current);
  m_shared->current.reset();
  if (!session) return;
  session->stop = true;
  wake();
}

void RecordWriter::setNames(const RecordingNames& names) {
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  if (m_shared->current && !m_shared->current->names) m_shared->current->names = names;
  wake();
}

std::function<void(const TickRecord&)> RecordWriter::tickTaker() const {
  // Only a copy into the buffer on the poll path.
  return [shared = m_shared](const TickRecord& tick) {
    const std::lock_guard<std::mutex> lock(shared->mutex);
    Session* s = shared->current.get();
    if (!s) return;
    if (s->ticks.size() < kMaxWaitingTicks)
      s->ticks.push_back(tick);
    else
      s->overflow = true;
  };
}

std::shared_ptr<const RecordingStatus> RecordWriter::status() const {
  return {m_shared, &m_shared->status};
}

bool RecordWriter::busy() const {
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->writing || !m_shared->queue.empty();
}

void RecordWriter::wake() const {
  const uint64_t one = 1;
  // Fails only when the counter is full, and then the writer is woken anyway.
  [[maybe_unused]] const ssize_t put = ::write(m_shared->wakeFd, &one, sizeof one);
}

void setRecordWriterHook(std::function<void(RecordWriterStep)> h) {
  const std::lock_guard<std::mutex> lock(hookMutex);
  hook = std::move(h);
}
