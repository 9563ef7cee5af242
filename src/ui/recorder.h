#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

class Ttgp;

// Records every poll tick of the main window into a CSV file (see measurement/recording.h).
// A tick only copies its record into a buffer; a writer thread turns the buffer into whole
// lines and hands them to the file every quarter of a second, and on stop and exit. A file
// that exists keeps what it holds: the recording is appended after it with a header of its
// own. When the file cannot be opened or written, the message dialog says so once with the
// path and the system's reason, the recording stops and the lines written stay as they are.
// While recording, the main window's caption says so.
class Recorder : public QObject {
  Q_OBJECT
 public:
  // How often the writer hands what it holds to the file.
  static constexpr std::chrono::milliseconds kFlushPeriod{250};

  explicit Recorder(Ttgp& window);
  // Stops, writing what is left.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording into `path` (relative to the working directory), stopping a recording
  // under way first. False when the file cannot be opened or its header written; the reason is
  // posted to the message dialog.
  bool start(const QString& path);
  // Stops once every tick recorded so far is written; nothing when not recording.
  void stop();
  bool recording() const { return m_session != nullptr; }
  // The absolute path of the file, while recording.
  const QString& path() const { return m_path; }

 signals:
  void recordingChanged(bool recording);

 private:
  struct Inbox;
  class Session;
  void failed(uint64_t session, const QString& path, const QString& reason);
  void setRecording(bool recording);

  QPointer<Ttgp> m_window;
  std::shared_ptr<Inbox> m_inbox;
  std::unique_ptr<Session> m_session;
  uint64_t m_sessions = 0;
  QString m_path;
};
