#pragma once

#include <QString>
#include <array>

class QWidget;

// The main window's caption: its design text "Kalorix" with the instrument's ending (" (oven)",
// see captioned()), and beside it what the instrument is
// doing that the user must know, in this order: " — запись" while readings are recorded
// (" — запись приостановлена: нет места" while the recording waits for room on a full disk),
// "без звука" while the alarms are silenced, "неисправен датчик X" while a channel's sensor is
// faulted ("неисправны датчики X, Z" for more; the letters only, since the narrow window cuts
// names), "MQTT: нет связи" while the broker of --mqtt cannot be reached, one comma between each
// (" — запись, без звука, неисправен датчик X"); then " — нет показаний: " with the fault's
// message while a fault repeats on every tick.
class MainCaption {
 public:
  explicit MainCaption(QWidget* window);

  void setRecording(bool recording);
  // The recording waits for room; it shows only while recording.
  void setRecordingPaused(bool paused);
  void setSilenced(bool silenced);
  void setMqttUnreachable(bool unreachable);
  // Channel 0..2's sensor faulted or not.
  void setSensorFaulted(int channel, bool faulted);
  // The message of a fault that keeps the readings from being shown; empty when they are.
  void setStalled(const QString& message);
  const QString& text() const { return m_text; }

 private:
  void apply();

  QWidget* m_window;
  bool m_recording = false;
  bool m_paused = false;
  bool m_silenced = false;
  bool m_mqttUnreachable = false;
  std::array<bool, 3> m_faulted{};
  QString m_stalled;
  QString m_text;
};
