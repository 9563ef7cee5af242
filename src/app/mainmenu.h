#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class Recorder;
class SilencedSounds;
class Ttgp;

// The main window's context menu, opened by a right click anywhere on the window, the Menu key
// and Shift+F10: "Запись в файл…" (recordAction) starts a recording into a file chosen in a
// save dialog, or stops the one under way; "Тревога без звука" (silenceAction) silences the
// alarm sounds while checked, for this run only; "Квитировать тревоги" (acknowledgeAction,
// Ctrl+Shift+K also without the menu, enabled while an alarm waits for it) acknowledges every
// alarm; "Сбросить мин/макс" (resetExtremesAction) starts the channels' extremes afresh; after a
// separator, "Калибровка…" (calibrationAction) opens the calibration assistant through
// `openCalibration`, and "Датчики и тревоги…" (sensorsAction, Ctrl+D also without the menu) the
// sensor watch through `openSensors`. Installed from outside: it belongs to the window and goes
// with it.
class MainMenu : public QObject {
  Q_OBJECT
 public:
  MainMenu(Ttgp& window, Recorder& recorder, SilencedSounds& sounds,
           std::function<void()> openCalibration = {}, std::function<void()> openSensors = {});

  QMenu* menu() const { return m_menu; }
  QAction* recordAction() const { return m_record; }
  QAction* silenceAction() const { return m_silence; }
  QAction* acknowledgeAction() const { return m_acknowledge; }
  QAction* resetExtremesAction() const { return m_resetExtremes; }
  QAction* calibrationAction() const { return m_calibration; }
  QAction* sensorsAction() const { return m_sensors; }

  // The name the save dialog offers: kalorix-YYYYMMDD-HHMMSS.csv in the documents folder (the
  // home folder when there is none).
  static QString defaultFileName();

 private:
  void popup(QPoint global);
  // Opens the menu under the widget that has the keyboard.
  void popupAtFocus();
  void recordTriggered();
  // The file the user chooses in the save dialog; empty when it is cancelled.
  QString askFileName();

  Ttgp& m_window;
  Recorder& m_recorder;
  SilencedSounds& m_sounds;
  QMenu* m_menu;
  QAction* m_record;
  QAction* m_silence;
  QAction* m_acknowledge;
  QAction* m_resetExtremes;
  QAction* m_calibration;
  QAction* m_sensors;
  std::function<void()> m_openCalibration;
  std::function<void()> m_openSensors;
};
