#pragma once

#include <QString>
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

// The program's message dialog: modal, centred, captioned with the application title, one "OK".
// Returns when it is closed; timer ticks go on meanwhile.
void showMessage(const QString& text);

// The general error report for an error that escaped an event handler.
void reportError(const QString& message);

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

// The decimal separator of the user's locale, taken at start and again when the desktop
// announces a change of settings.
char decimalSeparator();
void refreshDecimalSeparator();

// A fault that repeats with the same message on every poll tick is reported once; after an
// Apply it may be reported again.
void forgetRepeatedErrors();

// Tests replace the modal boxes with these; an empty function restores the boxes.
void setMessageHandler(std::function<void(const QString&)> handler);
void setErrorReportHandler(std::function<void(const QString&)> handler);
