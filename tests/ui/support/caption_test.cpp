#include "ui/support/caption.h"

#include <gtest/gtest.h>

#include <QWidget>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

TEST(MainCaption, SaysWhatTheInstrumentIsDoingInAFixedOrder) {
  const struct {
    bool recording, silenced;
    const char* stalled;
    const char* caption;
    bool mqttUnreachable = false;
  } cases[] = {
      {false, false, "", "Kalorix"},
      {true, false, "", "Kalorix — запись"},
      {false, true, "", "Kalorix — без звука"},
      {true, true, "", "Kalorix — запись, без звука"},
      {false, true, "Overflow.", "Kalorix — без звука — нет показаний: Overflow."},
      {true, true, "Overflow.", "Kalorix — запись, без звука — нет показаний: Overflow."},
      {false, false, "", "Kalorix — MQTT: нет связи", true},
      {true, false, "", "Kalorix — запись, MQTT: нет связи", true},
      {true, true, "Overflow.",
       "Kalorix — запись, без звука, MQTT: нет связи — нет показаний: Overflow.", true},
  };
  for (const auto& c : cases) {
    QWidget window;
    MainCaption caption(&window);
    // Reached from another state, so every switch is turned both ways.
    caption.setRecording(!c.recording);
    caption.setSilenced(!c.silenced);
    caption.setMqttUnreachable(!c.mqttUnreachable);
    caption.setStalled(QStringLiteral("Division by zero."));
    caption.setRecording(c.recording);
    caption.setSilenced(c.silenced);
    caption.setMqttUnreachable(c.mqttUnreachable);
    caption.setStalled(QString::fromUtf8(c.stalled));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(caption.text(), QString::fromUtf8(c.caption));
  }
}

}  // namespace
