#include "recording/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/services.h"
#include "measurement/numbers.h"
#include "platform/separator.h"
#include "ui/ui_fixture.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// The lines of `text`, each without its CRLF; every line must have one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find("\r\n", from);
    EXPECT_NE(end, std::string::npos) << "a last line without its end: " << text.substr(from);
    if (end == std::string::npos) break;
    out.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  return out;
}

// The fields of one line as RFC 4180 reads them.
std::vector<std::string> cells(const std::string& line, char sep = ',') {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      ++i;
    } else if (c == '"' && (quoted || out.back().empty())) {
      quoted = !quoted;
    } else if (c == sep && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A FIFO and the program reading it, which reads only when asked to: now, or from some moment
// on in the background until the writer closes its end.
class FifoReader {
 public:
  explicit FifoReader(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    EXPECT_EQ(::mkfifo(name.constData(), 0600), 0) << std::strerror(errno);
    m_fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(m_fd, 0) << std::strerror(errno);
  }
  ~FifoReader() { finish(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // What the writer has put in so far.
  std::string readNow() {
    std::string out;
    char buf[65536];
    ssize_t n = 0;
    while (m_fd >= 0 && (n = ::read(m_fd, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }
  // The reader goes away.
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // From `delay` on, everything until the writer closes its end (for at most ten seconds).
  void readInBackground(std::chrono::milliseconds delay = {}) {
    if (m_thread.joinable() || m_fd < 0) return;
    m_thread = std::thread([this, delay] {
      const auto from = std::chrono::steady_clock::now() + delay;
      while (!m_hurry && std::chrono::steady_clock::now() < from)
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
      m_reading = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
      while (std::chrono::steady_clock::now() < until) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n == 0) break;  // the writer closed its end
        if (n > 0) m_background.append(buf, n);
      }
    });
  }
  bool reading() const { return m_reading; }
  // Waits for the background reader, which starts now if it has not yet; what it read.
  const std::string& finish() {
    m_hurry = true;
    if (m_thread.joinable()) m_thread.join();
    close();
    return m_background;
  }

 private:
  int m_fd = -1;
  std::atomic<bool> m_reading{false};
  std::atomic<bool> m_hurry{false};
  std::thread m_thread;
  std::string m_background;
};

// Standard error into a file of its own while it lives.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(const QString& path) : m_path(path) {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() {
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
  }
  std::string text() const { return readFile(m_path); }

 private:
  QString m_path;
  int m_saved = -1;
};

// A tmpfs of its own, mounted in the mount namespace of a child (unshare -m), so that nothing is
// left mounted when the test is over; reached through the child's /proc/PID/root. Root only.
class SmallDisk {
 public:
  SmallDisk(const QString& mountPoint, const char* size) {
    QDir().mkpath(mountPoint);
    const QByteArray where = QFile::encodeName(mountPoint);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl("/usr/bin/unshare", "unshare", "-m", "sh", "-c",
              "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && echo up && exec sleep 600", "sh", size,
              where.constData(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char up[3] = {};
    m_ready = m_pid > 0 && ::read(fds[0], up, 2) == 2 && std::string(up) == "up";
    ::close(fds[0]);
    m_root = QStringLiteral("/proc/%1/root").arg(m_pid) + mountPoint;
  }
  ~SmallDisk() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return m_ready; }
  QString path(const QString& name) const { return m_root + QLatin1Char('/') + name; }
  // Takes all the room that is left.
  bool fill() const {
    const int fd =
        ::open(QFile::encodeName(path(kFiller)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    if (fd >= 0) ::close(fd);
    return full;
  }
  void makeRoom() const { QFile::remove(path(kFiller)); }

 private:
  static inline const QString kFiller = QStringLiteral("filler");
  pid_t m_pid = -1;
  bool m_ready = false;
  QString m_root;
};

// Holds the writer thread once at `step` until let go, for at most kAtMost: a start or stop that
// waited for the writer would find it let go by the time it returns.
class WriterHold {
 public:
  static constexpr std::chrono::milliseconds kAtMost{150};
  explicit WriterHold(RecordWriterStep step) {
    setRecordWriterHook([state = m_state, step](RecordWriterStep reached) {
      if (reached != step || state->used.exchange(true)) return;
      std::unique_lock<std::mutex> lock(state->mutex);
      state->cv.wait_for(lock, kAtMost, [&] { return state->letGo; });
      state->passed = true;
    });
  }
  ~WriterHold() {
    letGo();
    setRecordWriterHook(nullptr);
  }
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;
  void letGo() {
    {
      const std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->letGo = true;
    }
    m_state->cv.notify_all();
  }
  // The writer has come past the hold.
  bool passed() const { return m_state->passed; }

 private:
  // Shared with the hook, which the writer may still be running when the hold goes.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool letGo = false;
    std::atomic<bool> used{false};
    std::atomic<bool> passed{false};
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The six windows with a recorder on the main window, as main() makes them.
class RecorderTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    ASSERT_TRUE(m_files.isValid());
  }
  void TearDown() override {
    // Readers first, should a writer wait for one.
    for (auto& f : m_fifos) f->readInBackground();
    recorder.reset();
    m_fifos.clear();
    UiFixture::TearDown();
  }
  // The ticks are the test's own: the poll timer stands still.
  void startWith(std::string_view content) {
    writeCfg(replaceKey(content, "zader", "0"));
    start();
    makeRecorder();
  }
  // A recorder on the main window, as the program wires it.
  void makeRecorder() {
    recorder = std::make_unique<Recorder>(decimalSeparator);
    attachRecorder(*recorder, *tgp);
  }
  QString file(const QString& name) const { return m_files.filePath(name); }
  bool waitForMessage() {
    return QTest::qWaitFor([this] { return !messages.empty(); }, 3000);
  }
  // The writer has written what it was given, closed the file and said so.
  bool waitForWriter() {
    return QTest::qWaitFor([this] { return !recorder->busy() && !recorder->recording(); }, 3000);
  }
  // The writer has said that it records.
  bool waitForRecording() {
    return QTest::qWaitFor([this] { return recorder->recording(); }, 3000);
  }
  FifoReader& fifo(const QString& path) {
    m_fifos.push_back(std::make_unique<FifoReader>(path));
    return *m_fifos.back();
  }

  std::unique_ptr<Recorder> recorder;

 private:
  QTemporaryDir m_files;
  std::vector<std::unique_ptr<FifoReader>> m_fifos;
};

// Every line ends in CRLF and has the 17 fields of a row.
void expectWholeRows(const std::string& text) {
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "part of a line";
  for (const std::string& line : lines(text)) EXPECT_EQ(cells(line).size(), 17u) << line;
}

// Channel X (0.5 per count of the Y axis) faults on the reading 1000 (b / (x - 1000)).
std::string faultingCfg() {
  std::string c(kFullCfg);
  c = replaceKey(c, "x_fun", "0");
  c = replaceKey(c, "ax", "0");
  c = replaceKey(c, "bx", "1000");
  c = replaceKey(c, "cx", "1");
  c = replaceKey(c, "dx", "-1000");
  return c;
}

TEST_F(RecorderTest, EveryTickAsTheWindowShowedIt) {
  for (char decimal : {'.', ','}) {
    SCOPED_TRACE(decimal);
    TearDown();
    SetUp();
    setDecimalSeparator(decimal);
    const char sep = decimal == ',' ? ';' : ',';
    startWith(faultingCfg());
    const QString path =
        file(decimal == ',' ? QStringLiteral("comma.csv") : QStringLiteral("point.csv"));
    joystick.push(JOYERR_NOERROR, FakeJoystick::record(7, 1500, 3));  // the reading read
    joystick.push(JOYERR_NOERROR, FakeJoystick::record(7, 1500, 3));
    ASSERT_TRUE(recorder->start(path));
    ASSERT_TRUE(waitForRecording());
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — запись"));

    struct Shown {
      QString value;
      double t;
    };
    std::vector<Shown> shown;
    const auto tick = [&] {
      pollTicks();
      shown.push_back({tgp->tlx->text(), tx});
    };
    tick();                               // 1500: tx = 1000 / 500 = 2
    joystick.pushCode(JOYERR_UNPLUGGED);  // a gap
    tick();
    joystick.push(JOYERR_NOERROR, {});  // 1000: the division faults
    joystick.push(JOYERR_NOERROR, FakeJoystick::record(9, 1000, 4, 3));
    tick();
    joystick.push(JOYERR_NOERROR, {});  // 1003: tx = 1000 / 3
    joystick.push(JOYERR_NOERROR, FakeJoystick::record(0, 1003, 0, 1));
    tick();
    recorder->stop();
    pollTicks();  // after the stop: not recorded
    ASSERT_TRUE(waitForWriter());
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));

    const std::string text = readFile(path);
    ASSERT_EQ(text.substr(0, 3), kBom);
    const std::vector<std::string> rows = lines(text.substr(3));
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::string> header = cells(rows[0], sep);
    ASSERT_EQ(header.size(), 17u);
    EXPECT_EQ(header[8], "t_x печь");
    EXPECT_EQ(header[10], "t_z <b>x</b>");
    EXPECT_EQ(header[14], "тревога дверь");
    const struct {
      const char* code;
      const char* raw;  // wXpos .. button 2
      double tx;
      bool computed;  // tx by this tick
      const char* fault;
    } expected[] = {
        {"0", "7 1500 3 0 0", 2, true, ""},
        {"167", "    ", 2, false, ""},
        // The window keeps showing the last reading; the row has none.
        {"0", "9 1000 4 1 1", 2, false, "Floating point division by zero"},
        {"0", "0 1003 0 1 0", 1000.0 / 3, true, ""},
    };
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(rows[i + 1]);
      const std::vector<std::string> c = cells(rows[i + 1], sep);
      ASSERT_EQ(c.size(), 17u);
      EXPECT_EQ(c[2], expected[i].code);
      EXPECT_EQ(c[3] + ' ' + c[4] + ' ' + c[5] + ' ' + c[6] + ' ' + c[7], expected[i].raw);
      EXPECT_EQ(c[16], expected[i].fault);
      EXPECT_EQ(shown[i].t, expected[i].tx);
      if (expected[i].computed) {
        // Every bit of what the tick computed, and what the window showed of it.
        EXPECT_EQ(c[8], shortestText(shown[i].t, decimal));
        EXPECT_EQ(QString::fromStdString(valueText(*parseFloat(c[8], decimal), decimal)),
                  shown[i].value);
      } else {
        EXPECT_EQ(c[8], "");
      }
      // The tick's time with milliseconds and offset, within the recording's first second.
      EXPECT_EQ(c[0].size(), 29u) << c[0];
      EXPECT_EQ(c[1].substr(0, 2), std::string("0") + decimal);
    }
    EXPECT_TRUE(messages.empty());
  }
}

// A header names what the settings in force name when its recording starts: for one started
// before the windows, what cfg.ini names; after an Apply, the names applied. A header written
// stays as it is.
TEST_F(RecorderTest, HeadersNameTheSettingsInForceWhenTheRecordingStarts) {
  writeCfg(replaceKey(kFullCfg, "zader", "0"));
  recorder = std::make_unique<Recorder>(decimalSeparator);
  const QString early = file(QStringLiteral("early.csv"));
  ASSERT_TRUE(recorder->start(early));
  start();
  attachRecorder(*recorder, *tgp);
  ASSERT_TRUE(waitForRecording());
  pollTicks();

  ustan->Edit19->setText(QStringLiteral("котёл"));
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  pollTicks();
  const QString late = file(QStringLiteral("late.csv"));
  ASSERT_TRUE(recorder->start(late));
  pollTicks();
  recorder->stop();
  ASSERT_TRUE(waitForWriter());

  const struct {
    const QString& path;
    const char* x;
    size_t rows;
  } cases[] = {{early, "t_x печь", 3}, {late, "t_x котёл", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const std::vector<std::string> rows = lines(readFile(c.path).substr(3));
    ASSERT_EQ(rows.size(), c.rows);
    const std::vector<std::string> header = cells(rows[0]);
    ASSERT_EQ(header.size(), 17u);
    EXPECT_EQ(header[8], c.x);
    EXPECT_EQ(header[9], "t_y вода");
    EXPECT_EQ(header[15], "тревога окно");
  }
  EXPECT_TRUE(messages.empty());
}

// A recording started before the windows waits for its header's names asleep: it wakes for the
// names or a tick, not over and over (it spun a core while the windows came up).
TEST_F(RecorderTest, ARecordingWaitingForItsNamesLeavesTheWriterAsleep) {
  writeCfg(std::string(kFullCfg));
  recorder = std::make_unique<Recorder>(decimalSeparator);
  std::atomic<int> writes{0};
  setRecordWriterHook([&](RecordWriterStep step) {
    if (step == RecordWriterStep::Write) ++writes;
  });
  ASSERT_TRUE(recorder->start(file(QStringLiteral("early.csv"))));
  // Past the flush period and the sync period, each of which once made it spin.
  QTest::qWait(2500);
  setRecordWriterHook(nullptr);
  EXPECT_LT(writes.load(), 50);
  recorder.reset();
}

TEST_F(RecorderTest, AnExistingFileKeepsWhatItHoldsAndGetsAFreshHeader) {
  const std::string commaFile =
      "\xEF\xBB\xBFвремя;секунды;код;wXpos;wYpos;wZpos;кнопка 1;кнопка 2;t_x;t_y;t_z;тревога "
      "t_x;тревога t_y;тревога t_z;тревога датчик 1;тревога датчик 2;ошибка\r\n"
      "2026-12-22T12:05:28.569+03:00;\"0,090\";0;1;2;3;0;0;\"1,5\";2;3;0;0;0;0;0;\r\n";
  const struct {
    const char* name;
    std::string before;
    std::string kept;  // what stands before the new header
    char locale;
    char sep;  // of the new header and rows
  } cases[] = {
      {"ends with a line", "\xEF\xBB\xBFold\r\n1\r\n", "\xEF\xBB\xBFold\r\n1\r\n", '.', ','},
      {"ends in a line", "old\nhalf", "old\nhalf\r\n", '.', ','},
      {"empty", "", "\xEF\xBB\xBF", '.', ','},
      // No blank line between the mark and the header.
      {"only the byte-order mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF", ',', ';'},
      // A ru_RU recording appended to under C, and the other way round: one style per file.
      {"a comma recording", commaFile, commaFile, '.', ';'},
      {"a point recording", "время,секунды,код,wXpos,x\r\n", "время,секунды,код,wXpos,x\r\n", ',',
       ','},
  };
  startWith(std::string(kFullCfg));
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 47, 0));  // 23.5, -10
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setDecimalSeparator(c.locale);
    const QString path = file(QString::fromUtf8(c.name));
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.before.data(), static_cast<qint64>(c.before.size()));
    }
    ASSERT_TRUE(recorder->start(path));
    pollTicks(2);
    recorder->stop();
    ASSERT_TRUE(waitForWriter());
    const std::string text = readFile(path);
    ASSERT_EQ(text.substr(0, c.kept.size()), c.kept);
    const std::vector<std::string> rows = lines(text.substr(c.kept.size()));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].rfind(std::string("время") + c.sep + "секунды" + c.sep, 0), 0u) << rows[0];
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string> fields = cells(rows[i], c.sep);
      ASSERT_EQ(fields.size(), 17u) << rows[i];
      EXPECT_EQ(fields[8] + ' ' + fields[9], c.sep == ';' ? "23,5 -10" : "23.5 -10") << rows[i];
      EXPECT_EQ(fields[1].substr(0, 2), c.sep == ';' ? "0," : "0.") << rows[i];
    }
  }
  setDecimalSeparator('.');
  // A second recording into the same file follows the first.
  const QString path = file(QStringLiteral("twice.csv"));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(recorder->start(path));
    pollTicks();
    recorder->stop();
  }
  ASSERT_TRUE(waitForWriter());
  const std::vector<std::string> rows = lines(readFile(path).substr(3));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], rows[2]);
}

TEST_F(RecorderTest, AFileThatCannotBeWrittenIsSaidOnceAndPollingGoesOn) {
  startWith(std::string(kFullCfg));
  ASSERT_TRUE(QDir().mkdir(file(QStringLiteral("folder"))));
  const QString noReader = file(QStringLiteral("nobody.fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(noReader).constData(), 0600), 0);
  const struct {
    QString path;
    QString reason;
  } cases[] = {
      {file(QStringLiteral("missing/run.csv")), reason(ENOENT)},
      {file(QStringLiteral("folder")), reason(EISDIR)},
      {QStringLiteral("/dev/full"), reason(ENOSPC)},
      // Said at once, rather than waiting for a reader that may never come.
      {noReader, QStringLiteral("канал никто не читает")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    messages.clear();
    const CapturedStandardError standardError(file(QStringLiteral("stderr.txt")));
    const QSignalSpy changes(recorder.get(), &Recorder::recordingChanged);
    // Never said to record: the caption waits for the writer's answer, which is the refusal.
    EXPECT_TRUE(recorder->start(c.path));
    ASSERT_TRUE(waitForMessage());
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
    EXPECT_EQ(changes.size(), 0);
    QTest::qWait(20);
    ASSERT_EQ(messages.size(), 1u);
    const QString said =
        QStringLiteral("Не удаётся записать в файл ") + c.path + QStringLiteral(": ") + c.reason;
    EXPECT_EQ(messages[0], said);
    // On standard error as well, for a start with --record and nobody at the screen.
    const std::string line = (said + QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return standardError.text() == line; }, 1000))
        << standardError.text();
  }
  EXPECT_FALSE(QFile::exists(file(QStringLiteral("missing"))));

  // Deleted while recording: said once, here and on standard error, the recording stops, the
  // ticks go on.
  const QString path = file(QStringLiteral("run.csv"));
  messages.clear();
  const CapturedStandardError standardError(file(QStringLiteral("stderr.txt")));
  ASSERT_TRUE(recorder->start(path));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, 2000));
  ASSERT_TRUE(QFile::remove(path));
  const int reads = joystick.reads();
  pollTicks();
  ASSERT_TRUE(waitForMessage());
  const QString said =
      QStringLiteral("Запись в файл ") + path + QStringLiteral(" прервана: файл удалён");
  EXPECT_EQ(messages, std::vector<QString>{said});
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return standardError.text() == (said + QLatin1Char('\n')).toStdString(); }, 1000))
      << standardError.text();
  EXPECT_FALSE(QFile::exists(path)) << "a deleted file is not made again";
  EXPECT_FALSE(recorder->recording());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  pollTicks(3);
  QTest::qWait(300);
  EXPECT_EQ(joystick.reads(), reads + 8);
  EXPECT_EQ(messages.size(), 1u);
}

// Another instrument holds the file (flock conflicts between open files of one process as of
// two): refused, nothing written, polling goes on; once it lets go, the file is recorded into.
TEST_F(RecorderTest, AFileAnotherInstrumentRecordsIntoIsLeftAlone) {
  startWith(std::string(kFullCfg));
  const QString path = file(QStringLiteral("run.csv"));
  const std::string before = "время,x\r\n1\r\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(before.data(), static_cast<qint64>(before.size()));
  }
  const QString pipePath = file(QStringLiteral("run.fifo"));
  FifoReader& pipe = fifo(pipePath);
  for (const QString& p : {path, pipePath}) {
    SCOPED_TRACE(p.toStdString());
    const int other = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    messages.clear();
    const CapturedStandardError standardError(file(QStringLiteral("stderr.txt")));
    ASSERT_TRUE(recorder->start(p));
    ASSERT_TRUE(waitForMessage());
    const QString said = QStringLiteral("Не удаётся записать в файл ") + p +
                         QStringLiteral(": его уже записывает другой Kalorix");
    EXPECT_EQ(messages, std::vector<QString>{said});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return standardError.text() == (said + QLatin1Char('\n')).toStdString(); }, 1000))
        << standardError.text();
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
    const int reads = joystick.reads();
    pollTicks(2);
    EXPECT_EQ(joystick.reads(), reads + 4);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(pipe.readNow(), "");
    ::close(other);
  }
  messages.clear();
  ASSERT_TRUE(recorder->start(path));
  pollTicks();
  recorder->stop();
  ASSERT_TRUE(waitForWriter());
  EXPECT_TRUE(messages.empty());
  const std::string text = readFile(path);
  EXPECT_EQ(text.substr(0, before.size()), before);
  EXPECT_EQ(lines(text.substr(before.size())).size(), 2u);
}

// A write error other than a full disk, here a file size limit: the recording ends, said here
// and on standard error.
TEST_F(RecorderTest, AFileSizeLimitEndsTheRecordingAtItsLastWholeLine) {
  startWith(std::string(kFullCfg));
  const QString path = file(QStringLiteral("run.csv"));
  const CapturedStandardError standardError(file(QStringLiteral("stderr.txt")));
  ASSERT_TRUE(recorder->start(path));
  pollTicks(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines(readFile(path)).size() == 3; }, 2000));
  const size_t size = readFile(path).size();

  // The file may grow by half a line more: the next write is cut short.
  const sighandler_t old = signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit saved = limit;
  limit.rlim_cur = size + 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  pollTicks(5);
  const bool said = waitForMessage();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old);

  ASSERT_TRUE(said);
  const QString message =
      QStringLiteral("Запись в файл ") + path + QStringLiteral(" прервана: ") + reason(EFBIG);
  EXPECT_EQ(messages, std::vector<QString>{message});
  EXPECT_EQ(standardError.text(), (message + QLatin1Char('\n')).toStdString());
  EXPECT_FALSE(recorder->recording());
  EXPECT_EQ(readFile(path).size(), size) << "the part of a line written is taken back";
  EXPECT_EQ(lines(readFile(path)).size(), 3u);
}

// A full disk only pauses the recording: said once on standard error and in the caption, no
// dialog; its rows are dropped and counted, and it tries again every kRetryPeriod, going on
// with whole rows once there is room.
TEST_F(RecorderTest, AFullDiskPausesTheRecordingUntilThereIsRoomAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "the full disk is a tmpfs of the test's own: root only";
  const SmallDisk disk(file(QStringLiteral("small")), "64k");
  ASSERT_TRUE(disk.ready());
  startWith(std::string(kFullCfg));
  const QString path = disk.path(QStringLiteral("run.csv"));
  const CapturedStandardError standardError(file(QStringLiteral("stderr.txt")));
  const std::shared_ptr<const RecordingStatus> status = recorder->status();
  int ticks = 0;
  const auto tick = [&](int n) {
    pollTicks(n);
    ticks += n;
  };
  ASSERT_TRUE(recorder->start(path));
  ASSERT_TRUE(waitForRecording());
  tick(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines(readFile(path)).size() == 3; }, 2000));
  EXPECT_TRUE(status->on);
  EXPECT_FALSE(status->paused);

  ASSERT_TRUE(disk.fill());
  const QString paused = QStringLiteral("Kalorix — запись приостановлена: нет места");
  const auto filled = std::chrono::steady_clock::now();
  tick(200);  // more than the last page of the file takes
  ASSERT_TRUE(QTest::qWaitFor([&] { return tgp->windowTitle() == paused; }, 2000));
  EXPECT_TRUE(recorder->recording());
  EXPECT_TRUE(status->on);
  EXPECT_TRUE(status->paused);
  EXPECT_GT(status->rowsDropped, 0u);
  const std::string pausedLine = "Запись в файл " + path.toStdString() +
                                 " приостановлена: нет места (" + reason(ENOSPC).toStdString() +
                                 "); новая попытка каждые 5 с\n";
  EXPECT_TRUE(QTest::qWaitFor([&] { return standardError.text() == pausedLine; }, 1000))
      << standardError.text();

  // Room again: the rows wait for the next try, dropped meanwhile.
  disk.makeRoom();
  const uint64_t dropped = status->rowsDropped;
  tick(5);
  QTest::qWait(400);
  EXPECT_EQ(status->rowsDropped, dropped + 5);
  EXPECT_EQ(tgp->windowTitle(), paused);
  const bool resumed = QTest::qWaitFor(
      [&] {
        tick(1);
        return tgp->windowTitle() == QStringLiteral("Kalorix — запись");
      },
      10000);
  ASSERT_TRUE(resumed);
  EXPECT_GE(std::chrono::steady_clock::now() - filled, RecordWriter::kRetryPeriod);
  EXPECT_FALSE(status->paused);
  EXPECT_EQ(standardError.text(),
            pausedLine + "Запись в файл " + path.toStdString() +
                " продолжена, пропущено строк: " + std::to_string(status->rowsDropped) + "\n");
  tick(3);
  recorder->stop();
  ASSERT_TRUE(waitForWriter());
  EXPECT_FALSE(status->on);
  EXPECT_TRUE(messages.empty()) << "a dialog would wait for an OK nobody gives";
  // Every tick is a row or counted as dropped, and the file holds whole rows only.
  const std::string text = readFile(path);
  ASSERT_EQ(text.substr(0, 3), kBom);
  expectWholeRows(text.substr(3));
  EXPECT_EQ(lines(text.substr(3)).size(), 1 + ticks - status->rowsDropped);
}

// Rotated under the writer as logrotate rotates: renamed away (a new file made at the path, or
// none), the rows go on from the next flush in the file at the path, with a header of its own;
// copied and truncated, they go on at the file's new end. A FIFO renamed is still the FIFO.
TEST_F(RecorderTest, ARotatedFileIsFollowedAtItsPath) {
  startWith(std::string(kFullCfg));
  const struct {
    const char* name;
    bool rename, create;
  } cases[] = {
      {"renamed, a new file made", true, true},
      {"renamed, nothing made", true, false},
      {"copied and truncated", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = file(QString::fromUtf8(c.name) + QStringLiteral(".csv"));
    const QString old = path + QStringLiteral(".1");
    ASSERT_TRUE(recorder->start(path));
    pollTicks(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(readFile(path)).size() == 3; }, 2000));
    const std::string first = readFile(path);
    if (c.rename) {
      ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(old).constData()),
                0);
      if (c.create) {
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
      }
    } else {
      ASSERT_TRUE(QFile::copy(path, old));
      ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
    }
    pollTicks(3);
    recorder->stop();
    ASSERT_TRUE(waitForWriter());
    EXPECT_EQ(readFile(old), first);
    const std::string text = readFile(path);
    std::vector<std::string> rows;
    if (c.rename) {
      ASSERT_EQ(text.substr(0, 3), kBom);
      rows = lines(text.substr(3));
      ASSERT_EQ(rows.size(), 4u);
      EXPECT_EQ(rows[0], lines(first.substr(3))[0]) << "the header";
      rows.erase(rows.begin());
    } else {
      // Neither a hole of zeros where the file was nor a header in the middle of a recording.
      rows = lines(text);
      ASSERT_EQ(rows.size(), 3u);
    }
    for (const std::string& row : rows) {
      const std::vector<std::string> fields = cells(row);
      ASSERT_EQ(fields.size(), 17u) << row;
      EXPECT_EQ(fields[2], "0") << row;
    }
  }

  const QString path = file(QStringLiteral("run.fifo"));
  FifoReader& reader = fifo(path);
  ASSERT_TRUE(recorder->start(path));
  ASSERT_TRUE(waitForRecording());
  const QString moved = file(QStringLiteral("moved.fifo"));
  ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(moved).constData()), 0);
  pollTicks(2);
  recorder->stop();
  ASSERT_TRUE(waitForWriter());
  EXPECT_EQ(lines(reader.readNow().substr(3)).size(), 3u);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(messages.empty());
}

TEST_F(RecorderTest, LinesReachTheFileWithinASecondAndAtExit) {
  startWith(std::string(kFullCfg));
  const QString path = file(QStringLiteral("run.csv"));
  ASSERT_TRUE(recorder->start(path));
  pollTicks(3);
  // Still recording: written within the flush period.
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines(readFile(path)).size() == 4; }, 1000));
  pollTicks(2);
  // At exit the recorder goes first and writes the rest, which it hands to the disk last: a
  // power cut after the end loses nothing.
  std::mutex mutex;
  std::vector<RecordWriterStep> steps;
  setRecordWriterHook([&](RecordWriterStep step) {
    const std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(step);
  });
  recorder.reset();
  setRecordWriterHook(nullptr);
  EXPECT_EQ(lines(readFile(path)).size(), 6u);
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), RecordWriterStep::Sync);
}

// Neither a start nor a stop waits for the writer: held up in an open or a write, it answers
// later, and the caption follows its answers, not the asking. Ticks recorded meanwhile are
// written, those after the stop are not.
TEST_F(RecorderTest, StartAndStopDoNotWaitForTheWriterAndTheCaptionFollowsItsAnswers) {
  startWith(std::string(kFullCfg));
  const QString path = file(QStringLiteral("run.csv"));
  const QSignalSpy changes(recorder.get(), &Recorder::recordingChanged);
  {
    WriterHold hold(RecordWriterStep::Open);
    ASSERT_TRUE(recorder->start(path));
    EXPECT_FALSE(hold.passed()) << "start waited for the writer";
    pollTicks();  // while the file is being opened: recorded
    QCoreApplication::processEvents();
    EXPECT_FALSE(recorder->recording()) << "said to record before the file was open";
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
    EXPECT_TRUE(recorder->busy());
    hold.letGo();
    ASSERT_TRUE(waitForRecording());
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — запись"));
  }
  {
    WriterHold hold(RecordWriterStep::Write);
    pollTicks(2);
    recorder->stop();
    EXPECT_FALSE(hold.passed()) << "stop waited for the writer";
    pollTicks();  // after the stop: not recorded
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->recording()) << "said to be over before the rest was written";
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — запись"));
    hold.letGo();
    ASSERT_TRUE(waitForWriter());
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  }
  // The header and the three ticks between the start and the stop.
  EXPECT_EQ(lines(readFile(path)).size(), 4u);
  ASSERT_EQ(changes.size(), 2);
  EXPECT_TRUE(changes[0][0].toBool());
  EXPECT_FALSE(changes[1][0].toBool());
  EXPECT_TRUE(messages.empty());
}

// A reader that stops reading: neither a stop nor the end of the program waits for it.
TEST_F(RecorderTest, AReaderThatStopsReadingHoldsNeitherAStopNorTheEnd) {
  startWith(std::string(kFullCfg));
  for (const bool atTheEnd : {false, true}) {
    SCOPED_TRACE(atTheEnd ? "the end" : "a stop");
    if (!recorder) makeRecorder();
    messages.clear();
    const QString path = file(atTheEnd ? QStringLiteral("end.fifo") : QStringLiteral("stop.fifo"));
    FifoReader& reader = fifo(path);
    ASSERT_TRUE(recorder->start(path));
    // Far more than the pipe holds, handed over within the writer's next quarter second.
    pollTicks(2000);
    QTest::qWait(400);
    ASSERT_TRUE(recorder->recording());
    EXPECT_TRUE(messages.empty());
    // Someone reads again, too late for either.
    reader.readInBackground(std::chrono::seconds{3});
    if (atTheEnd)
      recorder.reset();
    else
      recorder->stop();
    EXPECT_FALSE(reader.reading()) << "waited for the reader";
    if (atTheEnd) {
      EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
    } else {
      const int reads = joystick.reads();
      pollTicks(3);
      EXPECT_EQ(joystick.reads(), reads + 6);
      // The rest still waits for the reader: the file is being written.
      EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — запись"));
      // Not taken within a second of the stop: given up, and said.
      ASSERT_TRUE(waitForMessage());
      EXPECT_FALSE(reader.reading());
      EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("Запись в файл ") + path +
                                               QStringLiteral(" прервана: читающая программа не "
                                                              "успевает читать")});
      EXPECT_FALSE(recorder->busy());
      EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
    }
    // What the pipe held: whole lines only.
    const std::string got = reader.finish();
    ASSERT_EQ(got.substr(0, 3), kBom);
    EXPECT_EQ(got.find("время,"), 3u);
    expectWholeRows(got.substr(3));
    EXPECT_LT(lines(got.substr(3)).size(), 2001u);
  }
}

// A reader that goes away ends the recording, as does one that does not keep up once the rows
// waiting for it pass the backlog's limit; polling goes on.
TEST_F(RecorderTest, APipeWhoseReaderLeavesOrFallsBehindEndsTheRecording) {
  startWith(std::string(kFullCfg));
  const struct {
    const char* name;
    bool leaves;
    QString reason;
  } cases[] = {
      {"leaves", true, reason(EPIPE)},
      {"falls behind", false, QStringLiteral("читающая программа не успевает читать")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    const QString path = file(QString::fromUtf8(c.name) + QStringLiteral(".fifo"));
    FifoReader& reader = fifo(path);
    ASSERT_TRUE(recorder->start(path));
    pollTicks(5);
    std::string got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          got += reader.readNow();
          return lines(got.substr(std::min<size_t>(3, got.size()))).size() == 6;
        },
        2000));
    const size_t rowBytes = lines(got.substr(3))[1].size() + 2;
    if (c.leaves) reader.close();
    // Handed over in batches the writer takes whole, as a fast poll does.
    long ticks = 0;
    while (messages.empty() && ticks < 100000) {
      pollTicks(1000);
      ticks += 1000;
      QTest::qWait(c.leaves ? 100 : 20);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              QStringLiteral("Запись в файл ") + path + QStringLiteral(" прервана: ") + c.reason);
    if (!c.leaves) {
      EXPECT_GE(ticks * rowBytes, RecordWriter::kBacklogLimit) << "given up too soon";
    }
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
    const int reads = joystick.reads();
    pollTicks(3);
    QTest::qWait(300);
    EXPECT_EQ(joystick.reads(), reads + 6);
    EXPECT_EQ(messages.size(), 1u);
    if (!c.leaves) {
      expectWholeRows(got + reader.readNow());
    }
  }
}

}  // namespace
