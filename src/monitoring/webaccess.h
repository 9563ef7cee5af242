#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitoring/passwordcheck.h"
#include "monitoring/tlssession.h"
#include "monitoring/webconfig.h"

// One good reading of the web configuration, ready to serve. The endpoint's thread takes the
// current one for each new connection; the connection keeps it to its end.
struct WebAccess {
  WebConfig config;
  std::shared_ptr<const TlsCredentials> tls;  // nullptr: plain HTTP
  std::shared_ptr<const PasswordTable> passwords;
  // http_server_config.headers as header lines, each ending in CRLF.
  std::string headerLines;
};

// Reads the file and loads what it names. On failure nullptr, and `error` gets the Russian
// message, which names the file.
std::shared_ptr<const WebAccess> loadWebAccess(const std::string& path, std::string& error);

// Reads the file again when it, or a file it names, changes: looked at once a second on a
// thread of its own, so the endpoint's thread never waits for a disk. A bad new reading keeps
// the last good one and is said once on standard error.
class WebAccessWatch {
 public:
  // Watches `path`, whose good reading `first` is.
  WebAccessWatch(std::string path, std::shared_ptr<const WebAccess> first);
  // Stops the thread.
  ~WebAccessWatch();
  WebAccessWatch(const WebAccessWatch&) = delete;
  WebAccessWatch& operator=(const WebAccessWatch&) = delete;

  // The reading in force. Any thread.
  std::shared_ptr<const WebAccess> current() const { return m_current.load(); }
  // Whether the last reading was good, and when the last good one was taken (seconds since
  // the epoch). Any thread.
  bool lastReloadSuccessful() const { return m_ok.load(std::memory_order_relaxed); }
  double lastSuccessSeconds() const { return m_lastSuccess.load(std::memory_order_relaxed); }

  // Where a bad reading is said; standard error unless a test listens. Before the thread runs.
  void setComplaint(std::function<void(const std::string&)> say) { m_say = std::move(say); }
  // Looks now instead of waiting for the next second (for the tests).
  void checkNow();

 private:
  // What a file looked like when it was last read: its identity, size and times.
  struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Seen&) const;
  };
  static Seen look(const std::string& file);
  std::vector<Seen> lookAll(const WebConfig& c) const;
  void run();
  void check();

  const std::string m_path;
  std::atomic<std::shared_ptr<const WebAccess>> m_current;
  std::atomic<bool> m_ok{true};
  std::atomic<double> m_lastSuccess{0};
  std::vector<Seen> m_seen;  // the file, then the ones the last reading names
  std::function<void(const std::string&)> m_say;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};
