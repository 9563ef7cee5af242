#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "recording/recordwriter.h"

class TickSource;

// Records every poll tick of the main window into a CSV file (see measurement/recording.h),
// through a RecordWriter: a tick only copies its record into the writer's buffer, and the GUI
// thread never opens, writes or closes the file, nor waits for the writer. When the file cannot
// be opened or written, the message dialog says so once with the path and the system's reason,
// the recording stops and the lines written stay as they are; a full disk only pauses it (see
// RecordWriter), which the caption says. The main window's caption says "запись" while the
// writer records: from its answer that the file is open to its answer that the recording is
// over.
class Recorder : public QObject {
  Q_OBJECT
 public:
  // A recorder without a tick source: it may be started before the windows exist (its file is
  // opened then, its header written and its messages said once attach() gives them).
  Recorder();
  // A recorder of `source`'s ticks.
  explicit Recorder(TickSource& source);
  // Records `source`'s ticks from now on; once.
  void attach(TickSource& source);
  // Stops, giving the rest at most about RecordWriter::kDrainWait to be written.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording into `path` (relative to the working directory), stopping a recording
  // under way first; returns at once, the ticks from now on going to it. The caption follows
  // once the writer has the file open; a file that cannot be opened or whose header cannot be
  // written is said instead, posted to the message dialog and on standard error. False only
  // when the writer thread cannot run (said the same way).
  bool start(const QString& path);
  // Stops at once: no more ticks go to the recording. The writer writes those recorded so far
  // after it returns, and the caption follows once it has.
  void stop();
  // The writer records, as the caption and the menu show: from its answer that the file is
  // open to its answer that the recording is over (after a stop, once the rest is written).
  bool recording() const { return m_shown != 0; }
  // The absolute path of the file asked for, until the recording is stopped or ends.
  const QString& path() const { return m_path; }
  // A file is still open: recorded into, or the rest of a stopped recording waiting for its
  // reader.
  bool busy() const { return m_writer.busy(); }
  // What the monitoring page tells of the recordings; any thread may read it.
  std::shared_ptr<const RecordingStatus> status() const { return m_writer.status(); }

 signals:
  void recordingChanged(bool recording);

 private:
  // The writer's answer: `session` is open (and `paused` for room or not), or over, said with
  // `message` when not empty.
  void answered(uint64_t session, bool open, bool paused, const QString& message);
  // The caption and the signal say that `session` records (0: none).
  void show(uint64_t session);
  // The caption says whether it records, and whether that waits for room.
  void setCaption();
  // The header's channel and sensor names, as the main window has them.
  RecordingNames names() const;
  // Posts `message` to the message dialog, or keeps it until attach().
  void say(const QString& message);

  // The source attached, while it exists.
  TickSource* source() const { return m_sourceAlive ? m_source : nullptr; }

  TickSource* m_source = nullptr;
  QPointer<QObject> m_sourceAlive;
  uint64_t m_sessions = 0;
  // The session the ticks go to, 0 when none.
  uint64_t m_current = 0;
  // The session the writer says it records, 0 when none.
  uint64_t m_shown = 0;
  // The writer says the session shown waits for room.
  bool m_paused = false;
  QString m_path;
  QStringList m_unsaid;
  // Last, so it goes first: nothing is told once the recorder is being taken down.
  RecordWriter m_writer;
};
