#include "ui/support/caption.h"

#include <QStringList>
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

void MainCaption::setMqttUnreachable(bool unreachable) {
  if (unreachable == m_mqttUnreachable) return;
  m_mqttUnreachable = unreachable;
  apply();
}

void MainCaption::setSensorFaulted(int channel, bool faulted) {
  if (channel < 0 || channel > 2 || m_faulted[channel] == faulted) return;
  m_faulted[channel] = faulted;
  apply();
}

void MainCaption::setStalled(const QString& message) {
  if (message == m_stalled) return;
  m_stalled = message;
  apply();
}

void MainCaption::apply() {
  QString text = captioned(kDesign);
  QStringList doing;
  if (m_recording)
    doing << (m_paused ? QStringLiteral("запись приостановлена: нет места")
                       : QStringLiteral("запись"));
  if (m_silenced) doing << QStringLiteral("без звука");
  QStringList letters;
  for (int c = 0; c < 3; ++c)
    if (m_faulted[c]) letters << QString(QLatin1Char("XYZ"[c]));
  if (letters.size() == 1) doing << QStringLiteral("неисправен датчик ") + letters.front();
  if (letters.size() > 1)
    doing << QStringLiteral("неисправны датчики ") + letters.join(QStringLiteral(", "));
  if (m_mqttUnreachable) doing << QStringLiteral("MQTT: нет связи");
  if (!doing.isEmpty()) text += QStringLiteral(" — ") + doing.join(QStringLiteral(", "));
  if (!m_stalled.isEmpty()) text += QStringLiteral(" — нет показаний: ") + m_stalled;
  if (text == m_text) return;
  m_text = text;
  m_window->setWindowTitle(text);
}
