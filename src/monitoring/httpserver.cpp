#include "monitoring/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/guard.h"
#include "monitoring/addressbudget.h"
#include "monitoring/httpanswer.h"
#include "monitoring/httpconnection.h"
#include "monitoring/passwordcheck.h"
#include "monitoring/webaccess.h"

namespace {

using Clock = HttpClock;
using std::chrono::milliseconds;

// What one pass of the server's loop accepts at most, so that no client keeps the others
// waiting.
constexpr int kAcceptsPerPass = 16;
// What the system holds of a connection's answers (it doubles this) before they wait here: left
// to itself it would hold megabytes for a client that does not read.
constexpr int kSendBuffer = 65536;
// While accepting is paused at the cap, how often the backlog is looked at.
constexpr milliseconds kPausedCheck{20};
// After the process ran out of descriptors, when accepting is tried again.
constexpr milliseconds kAcceptRetry{100};

// A listening socket (address reuse, non-blocking), so that a failure comes with the system's
// own words for it. Its backlog is the largest the system allows: beyond the connection cap
// newcomers wait there.
int listenSocket(const IpAddress& address, quint16 port, QString* reason) {
  sockaddr_storage storage;
  const socklen_t length = address.toSockaddr(port, storage);
  const int family = storage.ss_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int error = errno;
  if (fd >= 0) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
        ::listen(fd, SOMAXCONN) == 0)
      return fd;
    error = errno;
    ::close(fd);
  }
  if (reason) *reason = QString::fromLocal8Bit(std::strerror(error));
  return -1;
}

}  // namespace

// The server's thread: one epoll loop over the listener, the connections and a wake-up
// descriptor. Nothing here touches a Qt object; an error that escapes a handler is reported on
// the windows' thread.
class HttpServer::Loop {
 public:
  // Takes over the listening socket; nothing runs before start().
  Loop(const HttpLimits& limits, HttpService& service, WebAccessWatch* web,
       std::atomic<int>& connections, int listener)
      : m_limits(limits),
        m_service(service),
        m_web(web),
        m_connections(connections),
        m_listener(listener),
        m_shares(limits.maxConnectionsPerAddress),
        m_budgets(limits.answersPerSecond, limits.maxAddresses) {
    m_slots.resize(static_cast<size_t>(std::max(1, limits.maxConnections)));
    for (size_t i = m_slots.size(); i-- > 0;) m_free.push_back(static_cast<uint32_t>(i));
  }
  // Wakes the thread, waits for it and closes every descriptor.
  ~Loop() {
    if (m_thread.joinable()) {
      m_stop = true;
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
      m_thread.join();
    }
    for (HttpConnection& c : m_slots)
      if (c.fd >= 0) ::close(c.fd);
    if (m_wake >= 0) ::close(m_wake);
    if (m_epoll >= 0) ::close(m_epoll);
    ::close(m_listener);
  }

  // Sets up epoll and the wake-up, starts accepting and the thread.
  bool start(QString* reason) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeTag;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &e) != 0) {
      if (reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    if (m_web) {
      // Passwords are checked on a thread of their own, whose verdicts wake this loop.
      m_passwords = std::make_unique<PasswordChecker>();
      m_context.passwords = m_passwords.get();
      e.data.u64 = kPasswordTag;
      if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_passwords->readyFd(), &e) != 0) {
        if (reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
      }
    }
    m_paused = true;
    resume(Clock::now());
    try {
      m_thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      if (reason) *reason = QString::fromLocal8Bit(e.what());
      return false;
    }
    return true;
  }

 private:
  static constexpr uint64_t kWakeTag = ~uint64_t(0);
  static constexpr uint64_t kListenTag = ~uint64_t(0) - 1;
  static constexpr uint64_t kPasswordTag = ~uint64_t(0) - 2;
  static constexpr Clock::time_point kNever = HttpConnection::kNever;

  // The loop: events, then the deadlines that are due, until stopped.
  void run() {
    pthread_setname_np(pthread_self(), "kalorix-http");
    epoll_event events[64];
    while (!m_stop) {
      int timeout = -1;
      if (m_tlsBuffered) {
        timeout = 0;
      } else if (m_nextSweep != kNever) {
        const auto left = std::chrono::ceil<milliseconds>(m_nextSweep - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      }
      const int n = ::epoll_wait(m_epoll, events, 64, timeout);
      for (int i = 0; i < n && !m_stop; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) continue;
        if (tag == kListenTag) {
          guardedHere([this] { acceptSome(); });
          continue;
        }
        if (tag == kPasswordTag) {
          guardedHere([this] { passwordsChecked(); });
          continue;
        }
        HttpConnection& c = m_slots[tag & 0xffffffffu];
        if (c.fd < 0 || c.generation != (tag >> 32)) continue;  // closed earlier in this pass
        const uint32_t ev = events[i].events;
        if (!guardedHere([&] { onEvent(c, ev); }) && c.fd >= 0) destroy(c);
      }
      if (m_web) readBuffered();
      if (Clock::now() >= m_nextSweep) guardedHere([this] { sweep(); });
    }
  }

  // Connections whose decrypted bytes wait in the TLS library are read on, as if the socket
  // had said so; whether any still wait after that.
  void readBuffered() {
    m_tlsBuffered = false;
    for (HttpConnection& c : m_slots) {
      if (c.fd < 0 || !c.readAgain()) continue;
      if (!guardedHere([&] { onEvent(c, EPOLLIN); }) && c.fd >= 0) destroy(c);
      m_tlsBuffered = m_tlsBuffered || (c.fd >= 0 && c.readAgain());
    }
  }

  // The verdicts of the password checks: each answers its connection's request, if it is still
  // there.
  void passwordsChecked() {
    for (const PasswordChecker::Verdict& v : m_passwords->take()) {
      HttpConnection& c = m_slots[v.ticket & 0xffffffffu];
      if (c.fd < 0 || c.ticket != v.ticket) continue;
      c.passwordChecked(v.ok, m_context);
      if (c.fd >= 0) send(c);
    }
  }

  // Runs a handler; an error that escapes it goes to the error report, on the windows' thread.
  template <class F>
  bool guardedHere(F&& handler) {
    QString message;
    try {
      handler();
      return true;
    } catch (const std::exception& e) {
      message = QString::fromUtf8(e.what());
    } catch (...) {
      message = QStringLiteral("Unknown error");
    }
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [message] { guarded([&] { reportEscapedError(message.toStdString()); }); },
          Qt::QueuedConnection);
    return false;
  }

  uint64_t tagOf(const HttpConnection& c) const {
    return (uint64_t(c.generation) << 32) | uint64_t(&c - m_slots.data());
  }

  // --- Accepting ---

  // Connections open now.
  int open() const { return static_cast<int>(m_slots.size() - m_free.size()); }

  // Accepts what waits, a few at a time, until the cap or the backlog is empty.
  void acceptSome() {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
      if (m_free.empty()) {
        pause();
        return;
      }
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The rest wait in the backlog until descriptors are free again.
          pause();
          m_retryAt = Clock::now() + kAcceptRetry;
        }
        return;
      }
      adopt(fd, peer);
    }
  }

  // A new connection takes a free slot and its idle deadline, if its address has a share left.
  void adopt(int fd, const sockaddr_storage& peer) {
    const AddressKey address = addressKey(peer);
    std::shared_ptr<const WebAccess> access = m_web ? m_web->current() : nullptr;
    if (!shareLeft(address, Clock::now())) {
      // A TLS client could not read a plain answer: it is only closed.
      if (access && access->tls)
        m_service.refused();
      else
        turnAway(fd);
      ::close(fd);
      return;
    }
    const uint32_t slot = m_free.back();
    HttpConnection& c = m_slots[slot];
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = tagOf(c);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
      ::close(fd);
      return;
    }
    m_free.pop_back();
    m_shares.opened(address);
    c.ticket = e.data.u64;
    c.open(fd, address, Clock::now(), m_context, std::move(access));
    m_connections.store(open(), std::memory_order_relaxed);
  }

  // Accepting stops at the cap; the system's backlog holds the rest.
  void pause() {
    if (m_paused) return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listener, nullptr);
    m_paused = true;
    m_nextSweep = std::min(m_nextSweep, Clock::now() + kPausedCheck);
  }

  // Accepting again once a slot is free and the retry time has come.
  void resume(Clock::time_point now) {
    if (!m_paused || m_free.empty() || now < m_retryAt) return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kListenTag;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &e) == 0) m_paused = false;
  }

  // How many connections wait in the backlog (a listening socket's TCP_INFO counts them).
  int waitingInBacklog() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(m_listener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
      return static_cast<int>(info.tcpi_unacked);
    pollfd p{m_listener, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 ? 1 : 0;
  }

  // Whether a newcomer from `address` may come in: it is below its share of the cap, or one of
  // its address's connections that is done or silent gives way to it. Its unfinished ones stay:
  // they are its own.
  bool shareLeft(const AddressKey& address, Clock::time_point now) {
    if (m_shares.below(address)) return true;
    HttpConnection* best = nullptr;
    for (HttpConnection& c : m_slots)
      if (c.fd >= 0 && c.address == address &&
          c.givesWay(now, m_limits.giveWayMs) >= HttpConnection::kSilent &&
          (!best || c.before(*best, now, m_limits.giveWayMs)))
        best = &c;
    if (!best) return false;
    giveWay(*best, now);
    return true;
  }

  // Closes a connection for a newcomer. One that never asked, or whose next request is still
  // arriving, is told to come back; one whose answers wait unread loses them, as a client that
  // does not read does (behind an answer partly taken, a 503 would read as its end).
  void giveWay(HttpConnection& c, Clock::time_point now) {
    const int rank = c.givesWay(now, m_limits.giveWayMs);
    if (c.answersWaiting() || c.tls)
      m_service.refused();  // a TLS connection cannot be told in plain HTTP
    else if (rank == HttpConnection::kNeverAsked ||
             (rank == HttpConnection::kUnfinished && !c.in.empty()))
      turnAway(c.fd);
    destroy(c);
  }

  // At the cap, with newcomers waiting: as many connections give way as wait, in the order
  // above. When fewer can, those open longest are told that their next answer is their last:
  // busy clients take turns with the ones in the backlog.
  void makeRoom(Clock::time_point now) {
    if (!m_free.empty()) return;
    int waiting = waitingInBacklog();
    if (waiting <= 0) return;
    const int giveWayMs = m_limits.giveWayMs;
    std::vector<HttpConnection*> candidates, busy;
    for (HttpConnection& c : m_slots) {
      if (c.givesWay(now, giveWayMs) > 0)
        candidates.push_back(&c);
      else if (c.lastAnswer)
        --waiting;  // leaving already
      else if (!c.closing)
        busy.push_back(&c);
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](const HttpConnection* a, const HttpConnection* b) {
                return a->before(*b, now, giveWayMs);
              });
    for (HttpConnection* c : candidates) {
      if (waiting-- <= 0) return;
      giveWay(*c, now);
    }
    std::sort(busy.begin(), busy.end(), [](const HttpConnection* a, const HttpConnection* b) {
      return a->opened < b->opened;
    });
    for (HttpConnection* c : busy) {
      if (waiting-- <= 0) return;
      c->lastAnswer = true;
    }
  }

  // Closes a connection and frees its slot; accepting resumes.
  void destroy(HttpConnection& c) {
    m_shares.closed(c.address);
    c.reset();
    m_free.push_back(static_cast<uint32_t>(&c - m_slots.data()));
    m_connections.store(open(), std::memory_order_relaxed);
    resume(Clock::now());
  }

  // Tells a connection that has to give way, or may not come in, to come back in a second,
  // without waiting: whatever the system does not take at once is lost with the connection.
  // What the client sent is read away first, so that closing does not reset the connection
  // under the answer.
  void turnAway(int fd) {
    std::string o;
    writeAnswer(o, 503, false, false, kPlainText, statusBody(503), kRetryAfter, true, m_date.now());
    [[maybe_unused]] const ssize_t n = ::send(fd, o.data(), o.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char sink[4096];
    for (int i = 0; i < 4 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    m_service.refused();
  }

  // --- Timeouts ---

  // Deadlines that are due: the idle and the lingering closed, a late request answered 408.
  void sweep() {
    const Clock::time_point now = Clock::now();
    if (m_paused) makeRoom(now);
    m_nextSweep = kNever;
    for (HttpConnection& c : m_slots) {
      if (c.fd < 0) continue;
      if (c.deadline <= now) {
        if (!c.expired(m_context)) {
          destroy(c);
          continue;
        }
        send(c);
        if (c.fd < 0) continue;
      }
      m_nextSweep = std::min(m_nextSweep, c.deadline);
    }
    resume(now);
    if (m_paused) m_nextSweep = std::min(m_nextSweep, now + kPausedCheck);
  }

  // --- A connection's events ---

  void onEvent(HttpConnection& c, uint32_t events) {
    // A reset, or both directions closed: nothing can be delivered any more.
    if (events & (EPOLLERR | EPOLLHUP)) {
      destroy(c);
      return;
    }
    if (events & EPOLLIN) {
      if (!c.readSome(m_context)) {
        destroy(c);
        return;
      }
      watch(c);
    }
    if (events & EPOLLOUT) send(c);
  }

  // Sends what the system takes now, and watches for what the connection waits for then.
  void send(HttpConnection& c) {
    if (!c.flush(m_context)) {
      destroy(c);
      return;
    }
    watch(c);
  }

  void watch(HttpConnection& c) {
    const uint32_t wanted = c.wanted();
    if (wanted == c.events) return;
    epoll_event e{};
    e.events = wanted;
    e.data.u64 = tagOf(c);
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &e);
    c.events = wanted;
  }

  const HttpLimits m_limits;
  HttpService& m_service;
  WebAccessWatch* const m_web;
  std::unique_ptr<PasswordChecker> m_passwords;
  // Some connection's decrypted bytes still wait in the TLS library.
  bool m_tlsBuffered = false;
  std::atomic<int>& m_connections;
  const int m_listener;
  int m_epoll = -1;
  int m_wake = -1;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::vector<HttpConnection> m_slots;
  std::vector<uint32_t> m_free;
  bool m_paused = false;
  Clock::time_point m_retryAt{};
  Clock::time_point m_nextSweep = kNever;
  // Open connections by address, for each address's share of the cap.
  AddressShares m_shares;
  AddressBudgets m_budgets;
  AnswerDate m_date;
  HttpConnectionContext m_context{m_limits, m_service, m_budgets, m_date, m_nextSweep};
};

HttpServer::HttpServer(const HttpLimits& limits, HttpService& service, WebAccessWatch* web)
    : m_limits(limits), m_service(service), m_web(web) {}

HttpServer::~HttpServer() = default;

bool HttpServer::open(const IpAddress& address, quint16 port, QString* reason) {
  if (m_loop) return false;
  const int fd = listenSocket(address, port, reason);
  if (fd < 0) return false;
  auto loop = std::make_unique<Loop>(m_limits, m_service, m_web, m_connections, fd);
  if (!loop->start(reason)) return false;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  m_port = ntohs(local.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(local).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(local).sin6_port);
  m_loop = std::move(loop);
  return true;
}

quint16 HttpServer::port() const { return m_port; }

int HttpServer::connections() const { return m_connections.load(std::memory_order_relaxed); }
