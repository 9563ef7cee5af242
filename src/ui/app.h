#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <utility>

class Ttgp;
class Tustan;
class Tgraf;
class Tdrjoy;
class Tabaut;

// The five windows, each set as soon as its object exists (before its creation handler runs).
extern Ttgp* tgp;
extern Tustan* ustan;
extern Tgraf* graf;
extern Tdrjoy* drjoy;
extern Tabaut* abaut;

// The application title from the executable's path: the file name up to its first period,
// first character kept, the following letters in lower case ("KALORIX.EXE" gives "Kalorix").
QString applicationTitle(const QString& executablePath);
// The title in use: set once at start; until then the title of the running executable.
QString appTitle();
void setAppTitle(const QString& title);

// The windows' font: "MS Sans Serif" 11 px where it is installed, else a sans-serif family of
// about its width, at the same pixel size.
QFont designFont();

// Gives a top-level window its objectName, caption, the client size of its designed outer size
// (the designed frame took 8 pixels in width and 27 in height), the button face background and
// the design font.
void designWindow(QWidget* window, const QString& name, const QString& caption, int outerWidth,
                  int outerHeight);

// The program's message dialog: modal, centred, captioned with the application title, one "OK".
// Returns when it is closed; timer ticks go on meanwhile.
void showMessage(const QString& text);

// The general error report for an error that escaped an event handler: a modal stop box with
// the message and a final period. Only one is open at a time; a different message arriving
// meanwhile is shown after it, the same one is dropped.
void reportError(const QString& message);

// For guardedTick: a failing tick of `timer` reports only a message other than its previous
// failing tick's; a tick that completes forgets it.
void reportTickError(const void* timer, const QString& message);
void tickCompleted(const void* timer);

// Runs one event handler; an escaping error ends it and goes to the error report, so no
// exception ever crosses Qt's event loop.
template <class F>
void guarded(F&& handler) {
  try {
    std::forward<F>(handler)();
  } catch (const std::exception& e) {
    reportError(QString::fromUtf8(e.what()));
  } catch (...) {
    reportError(QStringLiteral("Unknown error"));
  }
}

// Runs one timer tick like guarded(), except that a fault which repeats with the same message on
// every tick is reported once, and again only after a tick without it or after an Apply.
template <class F>
void guardedTick(const void* timer, F&& handler) {
  try {
    std::forward<F>(handler)();
    tickCompleted(timer);
  } catch (const std::exception& e) {
    reportTickError(timer, QString::fromUtf8(e.what()));
  } catch (...) {
    reportTickError(timer, QStringLiteral("Unknown error"));
  }
}

// The decimal separator of the user's locale, taken at start and again when the desktop
// announces a change of settings.
char decimalSeparator();
void refreshDecimalSeparator();
// Pins the separator until the next refresh (tests).
void setDecimalSeparator(char separator);

// A fault that repeats with the same message on every poll tick is reported once; after an
// Apply it may be reported again.
void forgetRepeatedErrors();

// Tests replace the modal boxes with these; an empty function restores the boxes. The error
// handler gets the text as the box would show it, final period included.
void setMessageHandler(std::function<void(const QString&)> handler);
void setErrorReportHandler(std::function<void(const QString&)> handler);
