#include "recording/recorder.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <utility>

#include "measurement/settings.h"
#include "platform/separator.h"
#include "ui/dialogs/guard.h"
#include "ui/dialogs/message.h"
#include "ui/support/caption.h"
#include "ui/support/ticksource.h"

Recorder::Recorder()
    : m_writer([this](const RecordWriter::Answer& a) {
        // From the writer thread to the recorder's.
        QMetaObject::invokeMethod(
            this,
            [this, id = a.id, open = a.open, paused = a.paused,
             text = QString::fromStdString(a.message)] {
              guarded([&] { answered(id, open, paused, text); });
            },
            Qt::QueuedConnection);
      }) {}

Recorder::Recorder(TickSource& source) : Recorder() { attach(source); }

void Recorder::attach(TickSource& source) {
  m_source = &source;
  m_sourceAlive = source.tickObject();
  m_writer.setNames(names());
  if (m_shown != 0) setCaption();
  // What went wrong before the windows is said once they are up, after their start-up messages.
  for (const QString& message : std::exchange(m_unsaid, {})) postMessage(message);
  source.addTickListener(m_writer.tickTaker());
}

Recorder::~Recorder() {
  stop();
  // Nothing answers any more: the caption no longer says it records.
  if (m_shown != 0) show(0);
}

RecordingNames Recorder::names() const {
  return {{Tcfg.name_x, Tcfg.name_y, Tcfg.name_z},
          {source()->sensorCaption(0), source()->sensorCaption(1)}};
}

bool Recorder::start(const QString& path) {
  stop();
  const QString absolute = QFileInfo(path).absoluteFilePath();
  RecordWriter::Request request;
  request.id = ++m_sessions;
  request.fileName = QFile::encodeName(absolute).toStdString();
  request.path = absolute.toStdString();
  if (source()) request.names = names();
  request.localeDecimal = decimalSeparator();
  request.start = std::chrono::steady_clock::now();
  const uint64_t id = request.id;

  if (const auto refusal = m_writer.start(std::move(request))) {
    const QString message = QString::fromStdString(*refusal);
    say(message);
    std::fputs((message + QLatin1Char('\n')).toUtf8().constData(), stderr);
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

void Recorder::answered(uint64_t session, bool open, bool paused, const QString& message) {
  if (open) {
    // One stopped before its file opened ends without ever being shown.
    if (session != m_current) return;
    m_paused = paused;
    if (session == m_shown)
      setCaption();
    else
      show(session);
    return;
  }
  // The writer has ended it already: the ticks only stop going to it.
  if (session == m_current) stop();
  if (session == m_shown) show(0);
  if (!message.isEmpty()) say(message);
}

void Recorder::say(const QString& message) {
  if (source())
    postMessage(message);
  else
    m_unsaid.push_back(message);
}

void Recorder::show(uint64_t session) {
  m_shown = session;
  if (session == 0) m_paused = false;
  setCaption();
  emit recordingChanged(session != 0);
}

void Recorder::setCaption() {
  TickSource* s = source();
  if (!s) return;
  s->caption().setRecording(m_shown != 0);
  s->caption().setRecordingPaused(m_paused);
}
