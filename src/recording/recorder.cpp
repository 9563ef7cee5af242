#include "recording/recorder.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <utility>

#include "base/guard.h"
#include "base/notifier.h"
#include "measurement/ticksource.h"

Recorder::Recorder(char (*separator)())
    : m_separator(separator), m_writer([this](const RecordWriter::Answer& a) {
        // From the writer thread to the recorder's.
        QMetaObject::invokeMethod(
            this,
            [this, id = a.id, open = a.open, paused = a.paused, text = a.message] {
              guarded([&] { answered(id, open, paused, text); });
            },
            Qt::QueuedConnection);
      }) {}

void Recorder::attach(TickSource& source, Notifier& notifier) {
  m_notifier = &notifier;
  source.addSettingsListener([link = m_link](const AppliedSettings& s) {
    if (link->recorder) link->recorder->settingsApplied(s);
  });
  // What went wrong before the windows is said once they are up, after their start-up messages.
  for (const std::string& message : std::exchange(m_unsaid, {})) say(message);
  source.addTickListener(m_writer.tickTaker());
}

void Recorder::detach() { m_notifier = nullptr; }

Recorder::~Recorder() {
  m_link->recorder = nullptr;
  stop();
  // Nothing answers any more: it no longer records.
  if (m_shown != 0) show(0);
}

void Recorder::settingsApplied(const AppliedSettings& s) {
  m_names = RecordingNames{s.channelName, s.sensorName, s.sensors.present, s.sensors.present};
  // A recording started before the windows gets its header now.
  m_writer.setNames(*m_names);
}

bool Recorder::start(const QString& path) {
  stop();
  const QString absolute = QFileInfo(path).absoluteFilePath();
  RecordWriter::Request request;
  request.id = ++m_sessions;
  request.fileName = QFile::encodeName(absolute).toStdString();
  request.path = absolute.toStdString();
  request.names = m_names;
  request.localeDecimal = m_separator();
  request.start = std::chrono::steady_clock::now();
  const uint64_t id = request.id;

  if (const auto refusal = m_writer.start(std::move(request))) {
    say(*refusal);
    std::fputs((*refusal + '\n').c_str(), stderr);
    return false;
  }
  m_current = id;
  m_path = absolute;
  return true;
}

void Recorder::stop() {
  if (m_current == 0) return;
  m_writer.stop();
  m_current = 0;
  m_path.clear();
}

void Recorder::answered(uint64_t session, bool open, bool paused, const std::string& message) {
  if (open) {
    // One stopped before its file opened ends without ever being shown.
    if (session != m_current) return;
    if (session != m_shown) show(session);
    setPaused(paused);
    return;
  }
  // The writer has ended it already: the ticks only stop going to it.
  if (session == m_current) stop();
  if (session == m_shown) show(0);
  if (!message.empty()) say(message);
}

void Recorder::say(const std::string& message) {
  if (m_notifier)
    m_notifier->tell(message);
  else
    m_unsaid.push_back(message);
}

void Recorder::show(uint64_t session) {
  m_shown = session;
  if (session == 0) setPaused(false);
  emit recordingChanged(session != 0);
}

void Recorder::setPaused(bool paused) {
  if (paused == m_paused) return;
  m_paused = paused;
  emit pausedChanged(paused);
}
