#pragma once

#include <string>

// How a service (the recorder) tells the user what went wrong; the main window implements it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Says `message` (UTF-8) in the message dialog once the handler that says it has returned,
  // after what was said before it.
  virtual void tell(const std::string& message) = 0;
};

// Message dialogs and error reports up now, each waiting for its OK (a test's stand-in for one
// counts too). Any thread may ask.
int dialogsWaitingForOk();
// Counts one dialog as waiting for its OK for as long as it lives.
class WaitingForOk {
 public:
  WaitingForOk();
  ~WaitingForOk();
  WaitingForOk(const WaitingForOk&) = delete;
  WaitingForOk& operator=(const WaitingForOk&) = delete;
};
