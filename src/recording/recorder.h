#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/csvrows.h"
#include "recording/recordwriter.h"

class Notifier;
class TickSource;
struct AppliedSettings;

// Records every poll tick of a tick source into a CSV file (see measurement/csvrows.h),
// through a RecordWriter: a tick only copies its record into the writer's buffer, and the GUI
// thread never opens, writes or closes the file, nor waits for the writer. When the file cannot
// be opened or written, the message dialog says so once with the path and the system's reason,
// the recording stops and the lines written stay as they are; a full disk only pauses it (see
// RecordWriter). recordingChanged says while the writer records (the main window's caption says
// "запись" then): from its answer that the file is open to its answer that the recording is
// over; pausedChanged says while it waits for room.
class Recorder : public QObject {
  Q_OBJECT
 public:
  // It may be started before the windows exist: its file is opened then, its header written
  // once attach() gives the names and its messages said once it gives the notifier. Each
  // recording's numbers take the decimal separator `separator` gives as it starts.
  explicit Recorder(char (*separator)());
  // Records `source`'s ticks from now on, its headers naming what the source's settings name,
  // and says its messages through `notifier`; once. `source` and its listeners may outlive the
  // recorder.
  void attach(TickSource& source, Notifier& notifier);
  // The notifier goes: what is said from now on waits for none.
  void detach();
  // Stops, giving the rest at most about RecordWriter::kDrainWait to be written.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording into `path` (relative to the working directory), stopping a recording
  // under way first; returns at once, the ticks from now on going to it. recordingChanged
  // follows once the writer has the file open; a file that cannot be opened or whose header
  // cannot be written is said instead, posted to the message dialog and on standard error.
  // False only when the writer thread cannot run (said the same way).
  bool start(const QString& path);
  // Stops at once: no more ticks go to the recording. The writer writes those recorded so far
  // after it returns, and recordingChanged follows once it has.
  void stop();
  // The writer records, as the caption and the menu show: from its answer that the file is
  // open to its answer that the recording is over (after a stop, once the rest is written).
  bool recording() const { return m_shown != 0; }
  // The recording waits for room on a full disk.
  bool paused() const { return m_paused; }
  // The absolute path of the file asked for, until the recording is stopped or ends.
  const QString& path() const { return m_path; }
  // A file is still open: recorded into, or the rest of a stopped recording waiting for its
  // reader.
  bool busy() const { return m_writer.busy(); }
  // What the monitoring page tells of the recordings; any thread may read it.
  std::shared_ptr<const RecordingStatus> status() const { return m_writer.status(); }

 signals:
  void recordingChanged(bool recording);
  void pausedChanged(bool paused);

 private:
  // What the source's listeners reach of the recorder, which may go before them.
  struct Link {
    Recorder* recorder = nullptr;
  };

  // The writer's answer: `session` is open (and `paused` for room or not), or over, said with
  // `message` when not empty.
  void answered(uint64_t session, bool open, bool paused, const std::string& message);
  // recordingChanged says that `session` records (0: none).
  void show(uint64_t session);
  // pausedChanged says whether the recording shown waits for room.
  void setPaused(bool paused);
  // The header's channel and sensor names from now on.
  void settingsApplied(const AppliedSettings& settings);
  // Tells `message` through the notifier, or keeps it until attach().
  void say(const std::string& message);

  std::shared_ptr<Link> m_link = std::make_shared<Link>(Link{this});
  Notifier* m_notifier = nullptr;
  // The names of the settings in force, once attached.
  std::optional<RecordingNames> m_names;
  uint64_t m_sessions = 0;
  // The session the ticks go to, 0 when none.
  uint64_t m_current = 0;
  // The session the writer says it records, 0 when none.
  uint64_t m_shown = 0;
  // The writer says the session shown waits for room.
  bool m_paused = false;
  QString m_path;
  std::vector<std::string> m_unsaid;
  char (*const m_separator)();
  // Last, so it goes first: nothing is told once the recorder is being taken down.
  RecordWriter m_writer;
};
