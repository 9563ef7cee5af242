#include "ui/support/caption.h"

#include <QWidget>

#include "ui/support/title.h"

namespace {

const QString kDesign = QStringLiteral("Kalorix");

}  // namespace

MainCaption::MainCaption(QWidget* window) : m_window(window), m_text(captioned(kDesign)) {
  m_window->setWindowTitle(m_text);
}

void MainCaption::setRecording(bool recording) {
  if (recording == m_recording) return;
  m_recording = recording;
  apply();
}

void MainCaption::setRecordingPaused(bool paused) {
  if (paused == m_paused) return;
  m_paused = paused;
  apply();
}

void MainCaption::setSilenced(bool silenced) {
  if (silenced == m_silenced) return;
  m_silenced = silenced;
  apply();
}

void MainCaption::setStalled(const QString& message) {
  if (message == m_stalled) return;
  m_stalled = message;
  apply();
}

void MainCaption::apply() {
  QString text = captioned(kDesign);
  if (m_recording || m_silenced) {
    text += QStringLiteral(" — ");
    if (m_recording) text += QStringLiteral("запись");
    if (m_recording && m_paused) text += QStringLiteral(" приостановлена: нет места");
    if (m_recording && m_silenced) text += QStringLiteral(", ");
    if (m_silenced) text += QStringLiteral("без звука");
  }
  if (!m_stalled.isEmpty()) text += QStringLiteral(" — нет показаний: ") + m_stalled;
  if (text == m_text) return;
  m_text = text;
  m_window->setWindowTitle(text);
}
