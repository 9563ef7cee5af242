#include "ui/recorder.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRadioButton>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "measurement/recording.h"
#include "measurement/settings.h"
#include "measurement/tick.h"
#include "ui/message.h"
#include "ui/pokaz.h"
#include "ui/separator.h"

namespace {

// The writer's error for a file deleted while it was recorded into.
constexpr int kDeleted = -1;

QString systemReason(int error) {
  return QString::fromLocal8Bit(std::generic_category().message(error));
}

// Writes all of `text` at the end of the file. A write cut short (a full disk) is taken back, so
// the file never ends in part of a line; only the bytes written here are taken.
int writeAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      struct stat st {};
      if (done > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
          st.st_size >= static_cast<off_t>(done))
        (void)::ftruncate(fd, st.st_size - static_cast<off_t>(done));
      return error;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

// What the poll ticks hand over and the writer takes. The tick listener holds it too, so it may
// outlive the recorder.
struct Recorder::Inbox {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<TickRecord> ticks;
  // Ticks are collected while a session is writing.
  bool open = false;
  // The session is asked to write the rest and end.
  bool stop = false;
};

// One recording: the open file and the thread that writes it.
class Recorder::Session {
 public:
  using ErrorHandler = std::function<void(int error)>;

  Session(int fd, RecordingRows rows, std::shared_ptr<Inbox> inbox, ErrorHandler onError)
      : m_fd(fd),
        m_rows(std::move(rows)),
        m_inbox(std::move(inbox)),
        m_onError(std::move(onError)) {
    {
      const std::lock_guard<std::mutex> lock(m_inbox->mutex);
      m_inbox->ticks.clear();
      m_inbox->stop = false;
      m_inbox->open = true;
    }
    m_thread = std::thread([this] { run(); });
  }

  ~Session() {
    {
      const std::lock_guard<std::mutex> lock(m_inbox->mutex);
      m_inbox->open = false;
      m_inbox->stop = true;
    }
    m_inbox->wake.notify_all();
    m_thread.join();
    ::close(m_fd);
  }

 private:
  void run() {
    // A FIFO whose reader went away gives EPIPE here instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::vector<TickRecord> batch;
    std::string text;
    std::unique_lock<std::mutex> lock(m_inbox->mutex);
    for (;;) {
      m_inbox->wake.wait_for(lock, kFlushPeriod, [this] { return m_inbox->stop; });
      const bool stopping = m_inbox->stop;
      // The buffers change hands, so neither side allocates once both have grown.
      batch.swap(m_inbox->ticks);
      lock.unlock();
      text.clear();
      for (const TickRecord& tick : batch) m_rows.appendRow(tick, text);
      batch.clear();
      int error = writeAll(m_fd, text);
      // A file deleted meanwhile takes every line without complaint, to no one's use.
      struct stat st {};
      if (error == 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
        error = kDeleted;
      lock.lock();
      if (error != 0) {
        m_inbox->open = false;
        m_inbox->ticks.clear();
        lock.unlock();
        m_onError(error);
        return;
      }
      if (stopping) return;
    }
  }

  const int m_fd;
  RecordingRows m_rows;
  std::shared_ptr<Inbox> m_inbox;
  ErrorHandler m_onError;
  std::thread m_thread;  // last: started once everything above exists
};

Recorder::Recorder(Ttgp& window) : m_window(&window), m_inbox(std::make_shared<Inbox>()) {
  // Only a copy into the buffer on the poll path.
  window.addTickListener([inbox = m_inbox](const TickRecord& tick) {
    const std::lock_guard<std::mutex> lock(inbox->mutex);
    if (inbox->open) inbox->ticks.push_back(tick);
  });
}

Recorder::~Recorder() { stop(); }

bool Recorder::start(const QString& path) {
  stop();
  if (!m_window) return false;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const auto refuse = [&absolute](int error) {
    postMessage(QStringLiteral("Не удаётся записать в файл ") + absolute + QStringLiteral(": ") +
                systemReason(error));
    return false;
  };
  const QByteArray name = QFile::encodeName(absolute);
  // Read access only to look at the last byte of a file that exists. Not blocking on a FIFO
  // nobody reads.
  const int flags = O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(name.constData(), O_RDWR | flags, 0666);
  if (fd < 0 && (errno == EACCES || errno == EISDIR))
    fd = ::open(name.constData(), O_WRONLY | flags, 0666);
  if (fd < 0) return refuse(errno);
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  struct stat st {};
  const off_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  std::string head;
  if (size == 0) {
    head = kUtf8ByteOrderMark;
  } else {
    // After what the file holds, on a line of its own.
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') head = kRecordingLineEnd;
  }
  RecordingRows rows(decimalSeparator(), std::chrono::system_clock::now());
  RecordingNames names{
      {Tcfg.name_x, Tcfg.name_y, Tcfg.name_z},
      {m_window->sens1->text().toStdString(), m_window->sens2->text().toStdString()}};
  rows.appendHeader(names, head);
  if (const int error = writeAll(fd, head)) {
    ::close(fd);
    return refuse(error);
  }

  const uint64_t id = ++m_sessions;
  // Called on the writer's thread, which ends before the recorder does; the rest is done on the
  // GUI thread.
  auto onError = [this, id, absolute](int error) {
    const QString reason = error == kDeleted ? QStringLiteral("файл удалён") : systemReason(error);
    QMetaObject::invokeMethod(
        this, [this, id, absolute, reason] { failed(id, absolute, reason); }, Qt::QueuedConnection);
  };
  m_session = std::make_unique<Session>(fd, std::move(rows), m_inbox, std::move(onError));
  m_path = absolute;
  setRecording(true);
  return true;
}

void Recorder::stop() {
  if (!m_session) return;
  m_session.reset();
  m_path.clear();
  setRecording(false);
}

void Recorder::failed(uint64_t session, const QString& path, const QString& reason) {
  if (session == m_sessions) stop();
  postMessage(QStringLiteral("Запись в файл ") + path + QStringLiteral(" прервана: ") + reason);
}

void Recorder::setRecording(bool recording) {
  if (m_window) m_window->caption().setRecording(recording);
  emit recordingChanged(recording);
}
