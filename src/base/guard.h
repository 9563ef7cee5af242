#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

// Where an error that escaped a handler goes: the general error report, which the windows
// install at start-up (an empty function: standard error again). Until then it is written to
// standard error.
void setEscapedErrorHandler(std::function<void(const std::string& message)> handler);
// Hands `message` (UTF-8, without a final period) to the error report.
void reportEscapedError(const std::string& message);

// Runs one event handler; an escaping error ends it and goes to the error report, so no
// exception ever crosses Qt's event loop.
template <class F>
void guarded(F&& handler) {
  try {
    std::forward<F>(handler)();
  } catch (const std::exception& e) {
    reportEscapedError(e.what());
  } catch (...) {
    reportEscapedError("Unknown error");
  }
}
