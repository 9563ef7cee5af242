#pragma once

#include <QString>
#include <array>

class QWidget;

// The main window's caption: its design text "Kalorix" with the instrument's ending (" (oven)",
// see captioned()), and beside it what the instrument is
// doing that the user must know: " — запись" while readings are recorded, " — без звука" while
// the alarms are silenced (" — запись, без звука" with both), " неисправен датчик X" after them
// while a channel's sensor is faulted (" — неисправны датчики X, Z" for more; the letters only,
// since the narrow window cuts names), then " — нет показаний: " with the fault's message while
// a fault repeats on every tick.
class MainCaption {
 public:
  explicit MainCaption(QWidget* window);

  void setRecording(bool recording);
  void setSilenced(bool silenced);
  // Channel 0..2's sensor faulted or not.
  void setSensorFaulted(int channel, bool faulted);
  // The message of a fault that keeps the readings from being shown; empty when they are.
  void setStalled(const QString& message);
  const QString& text() const { return m_text; }

 private:
  void apply();

  QWidget* m_window;
  bool m_recording = false;
  bool m_silenced = false;
  std::array<bool, 3> m_faulted{};
  QString m_stalled;
  QString m_text;
};
