/*
 * Turns the web configuration into one unchanging bundle of settings, TLS credentials, password
 * table and header lines, and replaces it when the files change. A thread compares the files' stat
 * data each second and, on a difference, builds a whole new bundle before swapping the shared
 * pointer. Readers take that pointer without the mutex, which guards the remembered stat data and
 * the stop flag.
 */
#include "monitoring/webaccess.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

// How often the files are looked at.
constexpr std::chrono::seconds kCheckEvery{1};

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::shared_ptr<const WebAccess> loadWebAccess(const std::string& path, std::string& error) {
  auto a = std::make_shared<WebAccess>();
  if (!readWebConfig(path, a->config, error)) return nullptr;
  if (a->config.tls) {
    a->tls = TlsCredentials::load(a->config, error);
    if (!a->tls) {
      // The credentials' message names the key and its file but not the configuration, so its path
      // is put in front.
      error = path + ": " + error;
      return nullptr;
    }
  }
  // The hashes live on in the table alone.
  a->passwords = std::make_shared<PasswordTable>(std::move(a->config.users));
  // A header X-A with value 1 becomes "X-A: 1\r\n", joined once here instead of for each response.
  for (const auto& [name, value] : a->config.headers)
    a->headerLines += name + ": " + value + "\r\n";
  return a;
}

// The inode shows a file replaced by renaming, and ctime a change whose mtime was set back.
bool WebAccessWatch::Seen::operator==(const Seen& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && sameTime(mtime, o.mtime) &&
         sameTime(ctime, o.ctime);
}

WebAccessWatch::Seen WebAccessWatch::look(const std::string& file) {
  Seen s;
  struct stat st {};
  // A file that is not named or cannot be examined keeps size -1, which differs from an empty
  // file's 0, so vanishing and coming back both count as changes.
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

std::vector<WebAccessWatch::Seen> WebAccessWatch::lookAll(const WebConfig& c) const {
  return {look(m_path), look(c.certFile), look(c.keyFile), look(c.clientCaFile)};
}

WebAccessWatch::WebAccessWatch(std::string path, std::shared_ptr<const WebAccess> first)
    : m_path(std::move(path)), m_current(first), m_lastSuccess(nowSeconds()) {
  m_seen = lookAll(first->config);
  m_say = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  // Started last, because run() uses the members set above.
  m_thread = std::thread([this] { run(); });
}

WebAccessWatch::~WebAccessWatch() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void WebAccessWatch::run() {
  pthread_setname_np(pthread_self(), "kalorix-webcfg");
  // Held except while waiting, so check() runs under it and checkNow() cannot overlap. A stop ends
  // the wait at once.
  std::unique_lock lock(m_mutex);
  while (!m_wake.wait_for(lock, kCheckEvery, [this] { return m_stop; })) check();
}

void WebAccessWatch::checkNow() {
  std::lock_guard lock(m_mutex);
  check();
}

// Under the lock: reads the file again when anything it depends on looks other than it did.
void WebAccessWatch::check() {
  const std::shared_ptr<const WebAccess> now = m_current.load();
  const std::vector<Seen> seen = lookAll(now->config);
  if (seen == m_seen) return;
  m_seen = seen;
  std::string error;
  std::shared_ptr<const WebAccess> fresh = loadWebAccess(m_path, error);
  if (!fresh) {
    // Said once for each change: the files are read again only when they change again.
    m_ok.store(false, std::memory_order_relaxed);
    m_say("Файл --web-config не перечитан, действует прежний: " + error);
    return;
  }
  // The files the new reading names are watched from now on.
  m_seen = lookAll(fresh->config);
  // Connections that hold the old reading keep it alive until they let go of it.
  m_current.store(std::move(fresh));
  m_ok.store(true, std::memory_order_relaxed);
  m_lastSuccess.store(nowSeconds(), std::memory_order_relaxed);
}
