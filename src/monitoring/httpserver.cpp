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
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/guard.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After a closing answer, how long the client has to take it and close before it is cut off.
constexpr milliseconds kLinger{1000};
// What one pass of the server's loop does at most for one listener or connection, so that
// no client keeps the others waiting.
constexpr int kAcceptsPerPass = 16;
constexpr int kReadsPerPass = 4;
constexpr size_t kReadChunk = 16384;
// While accepting is paused at the cap, how often the backlog is looked at.
constexpr milliseconds kPausedCheck{20};
// After the process ran out of descriptors, when accepting is tried again.
constexpr milliseconds kAcceptRetry{100};

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

constexpr std::string_view kRetry = "Retry-After: 1\r\n";

// For a connection that has to give way at the cap before it has asked anything.
constexpr std::string_view kGiveWay =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 20\r\nRetry-After: 1\r\nConnection: close\r\n\r\nService Unavailable\n";

// A listening socket (address reuse, non-blocking), so that a failure comes with the system's
// own words for it. Its backlog is the largest the system allows: beyond the connection cap
// newcomers wait there.
int listenSocket(const QHostAddress& address, quint16 port, QString* reason) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(address.toIPv4Address());
    length = sizeof *in;
  } else {
    family = AF_INET6;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
    in6->sin6_scope_id = address.scopeId().toUInt();
    length = sizeof *in6;
  }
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

// A client's address as its budget knows it: IPv4 as mapped into IPv6, IPv6 by its /64 (one
// machine usually has a whole /64 to choose from).
using AddressKey = std::array<uint8_t, 16>;

AddressKey addressKey(const sockaddr_storage& peer) {
  AddressKey key{};
  if (peer.ss_family == AF_INET) {
    key[10] = key[11] = 0xff;
    std::memcpy(&key[12], &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    std::memcpy(key.data(), &a, 16);
    if (!IN6_IS_ADDR_V4MAPPED(&a)) std::fill(key.begin() + 8, key.end(), 0);
  }
  return key;
}

struct AddressHash {
  size_t operator()(const AddressKey& k) const {
    uint64_t a, b;
    std::memcpy(&a, k.data(), 8);
    std::memcpy(&b, k.data() + 8, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15u ^ b);
  }
};

}  // namespace

// The server's thread: one epoll loop over the listener, the connections and a wake-up
// descriptor. Nothing here touches a Qt object; an error that escapes a handler is reported on
// the windows' thread.
class HttpServer::Loop {
 public:
  // Takes over the listening socket; nothing runs before start().
  Loop(const HttpLimits& limits, HttpService& service, std::atomic<int>& connections, int listener)
      : m_limits(limits), m_service(service), m_connections(connections), m_listener(listener) {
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
    for (Connection& c : m_slots)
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
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  struct Connection {
    int fd = -1;
    uint32_t generation = 0;
    AddressKey address{};
    // Received and not yet taken by a request, and answers not yet taken by the system.
    std::string in;
    std::string out;
    size_t sent = 0;
    // Body bytes of an answered request still to come, which nothing here needs.
    uint64_t discard = 0;
    // The last answer is on its way: once it is sent, writing is shut and what the client
    // still sends is dropped until it closes.
    bool closing = false;
    bool writeShut = false;
    bool peerClosed = false;
    bool answered = false;
    Clock::time_point since;  // the first byte of the request under way
    Clock::time_point lastActive;
    Clock::time_point deadline = kNever;
    uint32_t events = 0;
  };
  struct Budget {
    double tokens;
    Clock::time_point refilled;
  };

  // The loop: events, then the deadlines that are due, until stopped.
  void run() {
    pthread_setname_np(pthread_self(), "kalorix-http");
    epoll_event events[64];
    while (!m_stop) {
      int timeout = -1;
      if (m_nextSweep != kNever) {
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
        Connection& c = m_slots[tag & 0xffffffffu];
        if (c.fd < 0 || c.generation != (tag >> 32)) continue;  // closed earlier in this pass
        const uint32_t ev = events[i].events;
        if (!guardedHere([&] { onEvent(c, ev); }) && c.fd >= 0) destroy(c);
      }
      if (Clock::now() >= m_nextSweep) guardedHere([this] { sweep(); });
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

  // Sets a connection's deadline and brings the next sweep forward to it.
  void setDeadline(Connection& c, Clock::time_point t) {
    c.deadline = t;
    m_nextSweep = std::min(m_nextSweep, t);
  }

  // The deadline of a connection that is not closing: its request's, or its idle time's.
  void rearm(Connection& c) {
    if (c.closing) return;
    if (!c.in.empty() || c.discard > 0)
      setDeadline(c, c.since + milliseconds(m_limits.requestTimeoutMs));
    else
      setDeadline(c, c.lastActive + milliseconds(m_limits.idleTimeoutMs));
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

  // A new connection takes a free slot and its idle deadline.
  void adopt(int fd, const sockaddr_storage& peer) {
    const uint32_t slot = m_free.back();
    Connection& c = m_slots[slot];
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = (uint64_t(c.generation) << 32) | slot;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
      ::close(fd);
      return;
    }
    m_free.pop_back();
    c.fd = fd;
    c.address = addressKey(peer);
    c.events = EPOLLIN;
    c.lastActive = Clock::now();
    rearm(c);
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

  // At the cap, with newcomers waiting: connections done with their last answer leave first,
  // then ones silent for a while, the longest silent first: those that never asked get a 503,
  // those between requests are closed as HTTP lets an idle connection be. One whose request has
  // arrived stays.
  void makeRoom(Clock::time_point now) {
    if (!m_free.empty()) return;
    int waiting = waitingInBacklog();
    if (waiting <= 0) return;
    std::vector<std::pair<int, Connection*>> candidates;
    for (Connection& c : m_slots) {
      int rank = 0;
      if (c.writeShut)
        rank = 3;
      else if (!c.closing && c.in.empty() && c.discard == 0 && c.sent == c.out.size() &&
               now - c.lastActive >= milliseconds(m_limits.giveWayMs))
        rank = c.answered ? 1 : 2;
      if (rank > 0) candidates.emplace_back(rank, &c);
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second->lastActive < b.second->lastActive;
    });
    for (const auto& [rank, c] : candidates) {
      if (waiting-- <= 0) break;
      if (rank == 2) {
        [[maybe_unused]] const ssize_t n =
            ::send(c->fd, kGiveWay.data(), kGiveWay.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        m_service.refused();
      }
      destroy(*c);
    }
  }

  // Closes a connection and frees its slot; accepting resumes.
  void destroy(Connection& c) {
    ::close(c.fd);  // which also takes it out of the epoll set
    c.fd = -1;
    ++c.generation;
    std::string().swap(c.in);
    std::string().swap(c.out);
    c.sent = 0;
    c.discard = 0;
    c.closing = c.writeShut = c.peerClosed = c.answered = false;
    c.deadline = kNever;
    c.events = 0;
    m_free.push_back(static_cast<uint32_t>(&c - m_slots.data()));
    m_connections.store(open(), std::memory_order_relaxed);
    resume(Clock::now());
  }

  // --- Timeouts ---

  // Deadlines that are due: the idle and the lingering closed, a late request answered 408.
  void sweep() {
    const Clock::time_point now = Clock::now();
    if (m_paused) makeRoom(now);
    m_nextSweep = kNever;
    for (Connection& c : m_slots) {
      if (c.fd < 0) continue;
      if (c.deadline <= now) {
        if (c.closing) {
          destroy(c);  // did not take its last answer, or does not close
          continue;
        }
        if (c.in.empty() && c.discard == 0) {
          destroy(c);  // idle
          continue;
        }
        answer(c, 408, false, false, kPlainText, "Request Timeout\n", {}, true);
        flush(c);
        if (c.fd < 0) continue;
      }
      m_nextSweep = std::min(m_nextSweep, c.deadline);
    }
    resume(now);
    if (m_paused) m_nextSweep = std::min(m_nextSweep, now + kPausedCheck);
  }

  // --- Reading and answering ---

  // One epoll event of a connection.
  void onEvent(Connection& c, uint32_t events) {
    // A reset, or both directions closed: nothing can be delivered any more.
    if (events & (EPOLLERR | EPOLLHUP)) {
      destroy(c);
      return;
    }
    if (events & EPOLLIN) {
      readFrom(c);
      if (c.fd < 0) return;
    }
    if (events & EPOLLOUT) flush(c);
  }

  // Reads what has arrived, a few chunks at a time, and sends what that answered.
  void readFrom(Connection& c) {
    char buffer[kReadChunk];
    for (int i = 0; i < kReadsPerPass; ++i) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        take(c, std::string_view(buffer, static_cast<size_t>(n)));
        if (c.fd < 0) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 || c.writeShut) {
        destroy(c);
        return;
      }
      // Half-closed: the requests that arrived are answered, an unfinished one is dropped,
      // and the connection closes once the answers are sent.
      c.peerClosed = true;
      c.in.clear();
      c.discard = 0;
      if (!c.closing) {
        c.closing = true;
        setDeadline(c, Clock::now() + kLinger);
      }
      break;
    }
    flush(c);
  }

  // Bytes received: a body still owed is skipped, the rest is served.
  void take(Connection& c, std::string_view bytes) {
    const Clock::time_point now = Clock::now();
    c.lastActive = now;
    if (c.closing) return;
    const uint64_t skipped = std::min<uint64_t>(c.discard, bytes.size());
    c.discard -= skipped;
    bytes.remove_prefix(skipped);
    if (!bytes.empty()) {
      if (c.in.empty() && c.discard == 0) c.since = now;
      c.in.append(bytes);
      serve(c, now);
    }
    rearm(c);
  }

  // Answers every complete request in the buffer, in order.
  void serve(Connection& c, Clock::time_point now) {
    while (!c.closing && c.discard == 0 && !c.in.empty()) {
      Head h;
      const Parsed p = parseHead(c.in, static_cast<size_t>(m_limits.maxRequestBytes), h);
      if (p.status != 0) {
        answer(c, p.status, false, false, kPlainText, std::string(reasonPhrase(p.status)) + '\n',
               {}, true);
        return;
      }
      if (p.length == 0) return;  // the rest has not arrived yet
      if (h.bodyLength > static_cast<uint64_t>(m_limits.maxRequestBytes) - p.length) {
        answer(c, 413, h.http10, false, kPlainText, "Content Too Large\n", {}, true);
        return;
      }
      respond(c, h, now);
      if (c.closing) return;
      c.answered = true;
      c.in.erase(0, p.length);
      const uint64_t body = std::min<uint64_t>(h.bodyLength, c.in.size());
      c.in.erase(0, body);
      c.discard = h.bodyLength - body;
      if (!c.in.empty()) c.since = now;
    }
  }

  // A whole request: its client's budget, then the service's answer.
  void respond(Connection& c, const Head& h, Clock::time_point now) {
    // A body that cannot be skipped exactly (chunked), or one the client may hold back after a
    // final answer (Expect), leaves the connection unusable for another request.
    const bool close = h.close || h.http10 || h.chunked || (h.expectContinue && h.bodyLength > 0);
    const bool head = h.method == "HEAD";
    if (!takeToken(c.address, now)) {
      answer(c, 429, h.http10, head, kPlainText, "Too Many Requests\n", kRetry, true);
      return;
    }
    const HttpAnswer a = m_service.answer(h);
    answer(c, a.status, h.http10, head, a.type, a.body, a.extra, a.close || close);
  }

  // Queues an answer; a HEAD request's has the headers of the GET's and no body. `close`
  // makes it the last one.
  void answer(Connection& c, int status, bool http10, bool head, std::string_view type,
              std::string_view body, std::string_view extra, bool close) {
    m_service.answered(status);
    char number[24];
    std::string& o = c.out;
    o += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    o.append(number, std::to_chars(number, number + sizeof number, status).ptr);
    o += ' ';
    o += reasonPhrase(status);
    o += "\r\nContent-Type: ";
    o += type;
    o += "\r\nContent-Length: ";
    o.append(number, std::to_chars(number, number + sizeof number, body.size()).ptr);
    o += "\r\n";
    o += extra;
    if (close) o += "Connection: close\r\n";
    o += "\r\n";
    if (!head) o += body;
    if (close && !c.closing) {
      c.closing = true;
      c.in.clear();
      c.discard = 0;
      setDeadline(c, Clock::now() + kLinger);
    }
  }

  // Sends what the system takes now; a client that leaves too much unread is dropped.
  void flush(Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      destroy(c);
      return;
    }
    if (c.sent == c.out.size()) {
      c.out.clear();
      c.sent = 0;
      if (c.closing && !c.writeShut) {
        if (c.peerClosed) {
          destroy(c);
          return;
        }
        // Shut, then read until the client closes: closing with its bytes unread would reset
        // the connection and could destroy the answer before the client has read it.
        ::shutdown(c.fd, SHUT_WR);
        c.writeShut = true;
      }
    } else if (static_cast<int64_t>(c.out.size() - c.sent) > m_limits.maxUnsentBytes) {
      m_service.refused();
      destroy(c);
      return;
    } else if (c.sent >= kReadChunk) {
      c.out.erase(0, c.sent);
      c.sent = 0;
    }
    const uint32_t wanted =
        (c.peerClosed ? 0u : uint32_t(EPOLLIN)) | (c.out.empty() ? 0u : uint32_t(EPOLLOUT));
    if (wanted != c.events) {
      epoll_event e{};
      e.events = wanted;
      e.data.u64 = (uint64_t(c.generation) << 32) | uint64_t(&c - m_slots.data());
      ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &e);
      c.events = wanted;
    }
  }

  // --- Budgets ---

  // Tokens come back at the rate, up to a second's worth.
  void refill(Budget& b, Clock::time_point now) const {
    const double rate = m_limits.answersPerSecond;
    b.tokens =
        std::min(rate, b.tokens + rate * std::chrono::duration<double>(now - b.refilled).count());
    b.refilled = now;
  }

  // The budget of an address, made when it is new.
  Budget& budgetOf(const AddressKey& key, Clock::time_point now) {
    const auto found = m_budgets.find(key);
    if (found != m_budgets.end()) return found->second;
    const Budget fresh{static_cast<double>(m_limits.answersPerSecond), now};
    if (m_budgets.size() < static_cast<size_t>(std::max(1, m_limits.maxAddresses)))
      return m_budgets.emplace(key, fresh).first->second;
    // Full: an address whose budget has filled up again is as good as a new one.
    for (auto it = m_budgets.begin(); it != m_budgets.end(); ++it) {
      refill(it->second, now);
      if (it->second.tokens >= m_limits.answersPerSecond) {
        m_budgets.erase(it);
        return m_budgets.emplace(key, fresh).first->second;
      }
    }
    return m_overflow;
  }

  // One answer taken from an address's budget; false when it is spent.
  bool takeToken(const AddressKey& key, Clock::time_point now) {
    Budget& b = budgetOf(key, now);
    refill(b, now);
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
  }

  const HttpLimits m_limits;
  HttpService& m_service;
  std::atomic<int>& m_connections;
  const int m_listener;
  int m_epoll = -1;
  int m_wake = -1;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::vector<Connection> m_slots;
  std::vector<uint32_t> m_free;
  bool m_paused = false;
  Clock::time_point m_retryAt{};
  Clock::time_point m_nextSweep = kNever;
  std::unordered_map<AddressKey, Budget, AddressHash> m_budgets;
  Budget m_overflow{static_cast<double>(m_limits.answersPerSecond), Clock::now()};
};

HttpServer::HttpServer(const HttpLimits& limits, HttpService& service)
    : m_limits(limits), m_service(service) {}

HttpServer::~HttpServer() = default;

bool HttpServer::open(const QHostAddress& address, quint16 port, QString* reason) {
  if (m_loop) return false;
  const int fd = listenSocket(address, port, reason);
  if (fd < 0) return false;
  auto loop = std::make_unique<Loop>(m_limits, m_service, m_connections, fd);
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
