#include "ui/support/caption.h"

#include <gtest/gtest.h>

#include <QWidget>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

TEST(MainCaption, SaysWhatTheInstrumentIsDoingInAFixedOrder) {
  const struct {
    bool recording, paused, silenced;
    const char* stalled;
    const char* caption;
    bool mqttUnreachable = false;
  } cases[] = {
      {false, false, false, "", "Kalorix"},
      {true, false, false, "", "Kalorix — запись"},
      {false, false, true, "", "Kalorix — без звука"},
      {true, false, true, "", "Kalorix — запись, без звука"},
      {false, false, true, "Overflow.", "Kalorix — без звука — нет показаний: Overflow."},
      {true, false, true, "Overflow.", "Kalorix — запись, без звука — нет показаний: Overflow."},
      {true, true, false, "", "Kalorix — запись приостановлена: нет места"},
      {true, true, true, "", "Kalorix — запись приостановлена: нет места, без звука"},
      // A pause left over from a recording that is over says nothing.
      {false, true, true, "", "Kalorix — без звука"},
      {false, false, false, "", "Kalorix — MQTT: нет связи", true},
      {true, false, false, "", "Kalorix — запись, MQTT: нет связи", true},
      {true, true, false, "", "Kalorix — запись приостановлена: нет места, MQTT: нет связи", true},
      {true, false, true, "Overflow.",
       "Kalorix — запись, без звука, MQTT: нет связи — нет показаний: Overflow.", true},
  };
  for (const auto& c : cases) {
    QWidget window;
    MainCaption caption(&window);
    // Reached from another state, so every switch is turned both ways.
    caption.setRecording(!c.recording);
    caption.setRecordingPaused(!c.paused);
    caption.setSilenced(!c.silenced);
    caption.setMqttUnreachable(!c.mqttUnreachable);
    caption.setStalled(QStringLiteral("Division by zero."));
    caption.setRecording(c.recording);
    caption.setRecordingPaused(c.paused);
    caption.setSilenced(c.silenced);
    caption.setMqttUnreachable(c.mqttUnreachable);
    caption.setStalled(QString::fromUtf8(c.stalled));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(caption.text(), QString::fromUtf8(c.caption));
  }
}

}  // namespace
