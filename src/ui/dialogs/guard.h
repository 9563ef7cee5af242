#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <utility>

#include "base/guard.h"
#include "ui/dialogs/errorreport.h"

// How a timer tick that failed ended: its error's message, and whether it was a repeat of the
// previous failing tick's, which is not reported again.
struct TickFailure {
  QString message;
  bool repeated = false;
};

// Runs one timer tick like guarded(), except that a fault which repeats with the same message on
// every tick is reported once, and again only after a tick without it or after an Apply; the
// report comes from the event loop once the tick has returned. Returns how the tick failed, or
// nothing when it completed.
template <class F>
std::optional<TickFailure> guardedTick(const void* timer, F&& handler) {
  QString message;
  try {
    std::forward<F>(handler)();
    tickCompleted(timer);
    return std::nullopt;
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
    message = QStringLiteral("Unknown error");
  }
  const bool reported = reportTickError(timer, message);
  return TickFailure{message, !reported};
}
