#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "ui/errorreport.h"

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
// every tick is reported once, and again only after a tick without it or after an Apply. Returns
// the message of the fault that ended the tick, or a null string when it completed.
template <class F>
QString guardedTick(const void* timer, F&& handler) {
  QString fault;
  try {
    std::forward<F>(handler)();
    tickCompleted(timer);
    return fault;
  } catch (const std::exception& e) {
    fault = QString::fromUtf8(e.what());
  } catch (...) {
    fault = QStringLiteral("Unknown error");
  }
  reportTickError(timer, fault);
  return fault;
}
