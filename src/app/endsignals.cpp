#include "app/endsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>

#include "ui/dialogs/guard.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t s_caught = 0;
// The handler only writes a byte here; the event loop reads it and ends.
int s_pipe[2] = {-1, -1};

void onSignal(int signal) {
  const int saved = errno;
  if (s_caught == 0) s_caught = signal;
  const char byte = 0;
  (void)!write(s_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

EndOnSignals::EndOnSignals() {
  if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [] {
    guarded([] {
      char bytes[16];
      while (read(s_pipe[0], bytes, sizeof bytes) > 0) {
      }
      // exit(), not quit(): quit() asks every window to close first, and only the main one does.
      // It ends the message boxes' own loops too.
      QCoreApplication::exit(0);
    });
  });
  for (int signal : kSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
  }
}

EndOnSignals::~EndOnSignals() {
  m_notifier.reset();
  const int signal = s_caught;
  if (signal == 0) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
  raise(signal);
}

bool EndOnSignals::caught() const { return s_caught != 0; }
