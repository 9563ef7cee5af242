// Kalorix turns joystick 1 into a three-channel thermometer with two sensor inputs.
//
// How it works: the entry makes the window set (src/ui/windowset.cpp), which creates the five
// windows in a fixed order (main, settings, chart, joystick error, About) and hands each what it
// uses; the main window's creation handler reads cfg.ini into the settings record Tcfg
// (src/config). Then one event loop on one thread delivers everything:
// - A poll tick of Ttgp.Timer1 (every zader ms) calls pollTick (src/measurement/poll.cpp) with the
//   joystick driver, the sounds and Ttgp as its PollView. pollTick reads the driver, converts the
//   three axes into tx, ty, tz and writes gauges, value texts, raw readings and the joystick
//   error window through the view; alarmcheck then requests sounds and colours what is in alarm.
//   A floating-point fault ends the tick and reaches the error report through guardedTick.
// - A chart tick of Tgraf.Timer1 (every zader_fx ms) records tx, ty, tz and redraws the chart.
// - Apply in the settings window parses every entry into Tcfg, sets both timers and the channel
//   names, saves cfg.ini through Ttgp as its CfgHost and moves the limit markers (limitmarks).
// Every handler runs inside guarded() (src/ui/guard.h), so no exception crosses the event loop.
#include <QApplication>
#include <QCoreApplication>

#include "config/cfgfile.h"
#include "platform/canberra_sound.h"
#include "platform/sdl_joystick.h"
#include "ui/design.h"
#include "ui/pokaz.h"
#include "ui/separator.h"
#include "ui/title.h"
#include "ui/windowset.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  setAppTitle(applicationTitle(QCoreApplication::applicationFilePath()));
  // Only the name: a display name would be appended to every window caption.
  QCoreApplication::setApplicationName(appTitle());
  QApplication::setFont(designFont());
  refreshDecimalSeparator();

  SdlJoystick joystick;
  CanberraSounds sounds(appTitle().toStdString());
  WindowSet windows(joystick, sounds, cfgPath());
  windows.main().show();
  app.exec();
  return 0;
}
