#pragma once

#include <QSocketNotifier>
#include <csignal>
#include <memory>

// SIGTERM, SIGINT and SIGHUP end the event loop, so that the program ends as when its main
// window is closed: the recording's last rows written, the settings lock's file removed. A signal
// that the starter set to be ignored (nohup) stays ignored. Make one once the application object
// exists; when it goes, after everything made after it, a signal that came is raised again with
// its default action, so that whoever started the program sees it end by that signal as before.
class EndOnSignals {
 public:
  EndOnSignals();
  ~EndOnSignals();
  EndOnSignals(const EndOnSignals&) = delete;
  EndOnSignals& operator=(const EndOnSignals&) = delete;

  // Whether one of the signals came: the event loop has been told to end, and one not yet
  // running (a signal during a start-up message) is not to be started.
  bool caught() const;

 private:
  std::unique_ptr<QSocketNotifier> m_notifier;
};
