// Ttgp, the main window: the readings, the sensors and the buttons; its poll timer drives the
// program.
#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/notifier.h"
#include "config/cfgfile.h"
#include "measurement/alarmstate.h"
#include "measurement/poll.h"
#include "measurement/pollcycle.h"
#include "ui/support/caption.h"

class BarGauge;
class KTimer;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
struct Windows;

// The main window: one row per channel (name, gauge, limit markers, value, colour key), the two
// sensor indicators and three buttons. Its poll timer drives the poll cycle, whose steps it runs
// under the error guard. It is the view of the poll tick and the host of the settings file; it
// announces the settings in force through the cycle and tells the services' messages. Every
// setter touches its control only when the shown text, value or colour changes.
//
// Its cycle reads `joystick` and requests `sounds` on every poll tick; it reads cfg.ini from
// `cfgFile` when it is created, and reaches the other windows through `windows` (the tick writes
// into the settings and joystick error windows; the buttons show the others).
class Ttgp : public QWidget, public PollView, public CfgHost, public Notifier, private TickGuard {
  Q_OBJECT
 public:
  Ttgp(JoystickDriver& joystick, AlarmSounds& sounds, std::filesystem::path cfgFile,
       const Windows& windows);

  // Creation handler: reads cfg.ini (with how the sensors are watched and the scales the channels
  // were calibrated on), then announces the settings in force (also when the read ended early).
  void FormCreate();
  // Where lines for standard error go (a bad value in [sensors], another scale than a
  // calibration's); set before FormCreate.
  void setStandardError(std::function<void(const std::string&)> say);
  // How the sensors are watched from now on (the window «Датчики и тревоги»), announced.
  void applySensors(const SensorSettings& sensors);
  // The poll tick's steps, handed to the cycle.
  void Timer1Timer();
  // "графики": hides the chart window and stops its timer, or shows it, in front, and starts it.
  void Button1Click();
  // "настройка": shows or hides the settings window.
  void Button2Click();
  // "?": shows the About window; one already shown is left where it is.
  void Button3Click();

  QGroupBox* gbpokaz;
  // Channel names of X, Y, Z.
  QLabel *Label1, *Label2, *Label3;
  BarGauge *gx, *gy, *gz;
  // Lower and upper limit markers.
  QLabel *wlx, *wly, *wlz, *wrx, *wry, *wrz;
  // Temperature values.
  QLabel *tlx, *tly, *tlz;
  // Colour key of the chart's series.
  QLabel *Label4, *Label5, *Label6;
  QRadioButton *sens1, *sens2;
  QPushButton *Button1, *Button2, *Button3;
  KTimer* Timer1;

  // Runs the poll tick that came due before all windows existed, if one did.
  void runHeldTick();

  // The poll cycle this window's timer drives: what the tick's listeners take.
  PollCycle& cycle() { return m_cycle; }
  // Announces the settings in force through the cycle: after cfg.ini is read and after every
  // Apply.
  void announceSettings();
  // The caption and what it says beside the design text.
  MainCaption& caption() { return m_caption; }
  // The caption of sensor 0 (sens1) or 1 (sens2), as the window shows it.
  std::string sensorCaption(int sensor) const;

  // What the poll tick writes and the alarms read.
  void setJoyErrorText(const std::string& text) override;
  void setJoyErrorVisible(bool visible) override;
  void setSensors(bool s1, bool s2) override;
  bool sensorChecked(int sensor) const override;
  void setGauge(Channel channel, int position) override;
  void setValueText(Channel channel, const std::string& text) override;
  void setRawText(Channel channel, const std::string& text) override;
  void setAlarm(AlarmTarget target, bool alarm) override;
  bool sensorSignal(int sensor) const override;
  // A faulted sensor: its value's tooltip and description (and its gauge's) say why, at which
  // reading and since when; the caption names the channel.
  void setSensorFault(Channel channel, FaultCause cause, int32_t reading,
                      std::chrono::system_clock::time_point since) override;
  // The name's (or sensor indicator's) tooltip and description say the alarm's state and since
  // when.
  void setAlarmState(AlarmTarget target, AlarmPhase phase,
                     std::chrono::system_clock::time_point since) override;
  // The value's tooltip and description say the lowest and highest temperature since the reset.
  void setExtremes(Channel channel, const Extremes& extremes) override;

  // What the services tell: the message dialog, posted.
  void tell(const std::string& message) override;

  // What reading and saving cfg.ini reach.
  void showMessage(const std::string& text) override;
  void setPollInterval(int32_t ms) override;
  int32_t pollInterval() const override;
  int32_t chartInterval() const override;
  void setChannelCaption(int channel, const std::string& text) override;
  void setSensorCaption(int sensor, const std::string& text) override;
  // Places the six limit markers at Left round(48 + limit), in the order wlx, wrx, wly, wry, wlz,
  // wrz; a limit whose position cannot be rounded stops it there with FpFault.
  void limitmarks() override;

 signals:
  // An alarm's state changed: whether any waits for acknowledgement may have too.
  void alarmStatesChanged();

 protected:
  bool event(QEvent* event) override;
  // Tab and Shift+Tab walk Button1, Button2, sens1, sens2, Button3: Qt would take the two sensor
  // indicators, one radio group, as a single stop.
  bool focusNextPrevChild(bool next) override;

 private:
  // One poll tick as the timer delivers it: the cycle's tick.
  void pollTimerFired();
  // The tick's steps (Timer1Timer) under the error guard, for the cycle; the caption follows a
  // fault that repeats.
  std::optional<std::string> guardSteps() override;
  // Names each limit marker for assistive technology: its channel, which limit, and the value.
  void nameMarkers();
  // The value label's tooltip and description: the fault, then the extremes; with `tell`, a
  // notice says so.
  void describeValue(Channel channel, bool tell);

  const std::filesystem::path m_cfgFile;
  const Windows& m_windows;
  MainCaption m_caption{this};
  // What was last written, so an unchanged text costs no conversion and no repaint.
  std::string m_joyErrorText;
  bool m_tickHeld = false;
  std::string m_valueText[3];
  std::string m_rawText[3];
  std::array<bool, 5> m_alarm{};
  // What the value labels' tooltips say: the sensor's fault, the extremes (and what they are
  // made from, for a change of the decimal sign).
  std::array<QString, 3> m_faultText, m_extremesText;
  std::array<std::optional<Extremes>, 3> m_extremes;
  std::function<void(const std::string&)> m_standardError;
  // The captions of sens1 and sens2 as shown.
  std::array<std::string, 2> m_sensorCaption;
  PollCycle m_cycle;
};
