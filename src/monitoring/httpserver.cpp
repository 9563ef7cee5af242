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

#include "monitoring/addressbudget.h"
#include "monitoring/httpdate.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/guard.h"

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
// What the system holds of a connection's answers (it doubles this) before they wait here: left
// to itself it would hold megabytes for a client that does not read.
constexpr int kSendBuffer = 65536;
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

// A client's address as the limits know it.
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

}  // namespace

// The server's thread: one epoll loop over the listener, the connections and a wake-up
// descriptor. Nothing here touches a Qt object; an error that escapes a handler is reported on
// the windows' thread.
class HttpServer::Loop {
 public:
  // Takes over the listening socket; nothing runs before start().
  Loop(const HttpLimits& limits, HttpService& service, std::atomic<int>& connections, int listener)
      : m_limits(limits),
        m_service(service),
        m_connections(connections),
        m_listener(listener),
        m_perAddress(0, AddressHash::random()),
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
    HeadReader reader;  // of the head at the start of `in`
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
    // Newcomers wait at the cap: the next answer is the last.
    bool lastAnswer = false;
    Clock::time_point since;    // the first byte of the request under way
    Clock::time_point stalled;  // since when answers wait for the client to take them
    Clock::time_point lastActive;
    Clock::time_point opened;
    Clock::time_point deadline = kNever;
    uint32_t events = 0;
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
          app, [message] { guarded([&] { reportError(message); }); }, Qt::QueuedConnection);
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

  // A new connection takes a free slot and its idle deadline, if its address has a share left.
  void adopt(int fd, const sockaddr_storage& peer) {
    const AddressKey address = addressKey(peer);
    if (!shareLeft(address, Clock::now())) {
      turnAway(fd);
      ::close(fd);
      return;
    }
    const uint32_t slot = m_free.back();
    Connection& c = m_slots[slot];
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = (uint64_t(c.generation) << 32) | slot;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
      ::close(fd);
      return;
    }
    m_free.pop_back();
    c.fd = fd;
    c.address = address;
    ++m_perAddress[address];
    c.events = EPOLLIN;
    c.lastActive = c.opened = Clock::now();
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

  // Whether a newcomer from `address` may come in: it is below its share of the cap, or one of
  // its address's connections that is done or silent gives way to it. Its unfinished ones stay:
  // they are its own.
  bool shareLeft(const AddressKey& address, Clock::time_point now) {
    const auto found = m_perAddress.find(address);
    if (found == m_perAddress.end() ||
        found->second < std::max(1, m_limits.maxConnectionsPerAddress))
      return true;
    Connection* best = nullptr;
    for (Connection& c : m_slots)
      if (c.fd >= 0 && c.address == address && givesWay(c, now) >= kSilent &&
          (!best || before(c, *best, now)))
        best = &c;
    if (!best) return false;
    giveWay(*best, now);
    return true;
  }

  // How readily a connection gives way to a newcomer, 0 when it does not: one done with its
  // last answer first, then the silent ones (those that never asked before those between
  // requests), then those whose exchange is unfinished: a request still arriving, or answers
  // the client does not take. Each only once it has waited so for a while.
  static constexpr int kUnfinished = 1, kSilent = 2, kNeverAsked = 3, kDone = 4;
  int givesWay(const Connection& c, Clock::time_point now) const {
    if (c.writeShut) return kDone;
    if (c.closing) return 0;
    if (now - waitingSince(c) < milliseconds(m_limits.giveWayMs)) return 0;
    if (unfinished(c)) return kUnfinished;
    return c.answered ? kSilent : kNeverAsked;
  }
  static bool unfinished(const Connection& c) {
    return !c.in.empty() || c.discard > 0 || c.sent < c.out.size();
  }
  // Since when a connection has waited: for its request to arrive, for its answers to be taken,
  // or silent.
  static Clock::time_point waitingSince(const Connection& c) {
    if (!unfinished(c)) return c.lastActive;
    Clock::time_point t = kNever;
    if (!c.in.empty() || c.discard > 0) t = c.since;
    if (c.sent < c.out.size()) t = std::min(t, c.stalled);
    return t;
  }
  // Whether `a` gives way before `b`.
  bool before(const Connection& a, const Connection& b, Clock::time_point now) const {
    const int ra = givesWay(a, now), rb = givesWay(b, now);
    return ra != rb ? ra > rb : waitingSince(a) < waitingSince(b);
  }

  // Closes a connection for a newcomer. One that never asked, or whose next request is still
  // arriving, is told to come back; one whose answers wait unread loses them, as a client that
  // does not read does (behind an answer partly taken, a 503 would read as its end).
  void giveWay(Connection& c, Clock::time_point now) {
    const int rank = givesWay(c, now);
    if (c.sent < c.out.size())
      m_service.refused();
    else if (rank == kNeverAsked || (rank == kUnfinished && !c.in.empty()))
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
    std::vector<Connection*> candidates, busy;
    for (Connection& c : m_slots) {
      if (givesWay(c, now) > 0)
        candidates.push_back(&c);
      else if (c.lastAnswer)
        --waiting;  // leaving already
      else if (!c.closing)
        busy.push_back(&c);
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](const Connection* a, const Connection* b) { return before(*a, *b, now); });
    for (Connection* c : candidates) {
      if (waiting-- <= 0) return;
      giveWay(*c, now);
    }
    std::sort(busy.begin(), busy.end(),
              [](const Connection* a, const Connection* b) { return a->opened < b->opened; });
    for (Connection* c : busy) {
      if (waiting-- <= 0) return;
      c->lastAnswer = true;
    }
  }

  // Closes a connection and frees its slot; accepting resumes.
  void destroy(Connection& c) {
    ::close(c.fd);  // which also takes it out of the epoll set
    c.fd = -1;
    ++c.generation;
    const auto from = m_perAddress.find(c.address);
    if (from != m_perAddress.end() && --from->second <= 0) m_perAddress.erase(from);
    std::string().swap(c.in);
    c.reader.reset();
    std::string().swap(c.out);
    c.stalled = {};
    c.sent = 0;
    c.discard = 0;
    c.closing = c.writeShut = c.peerClosed = c.answered = c.lastAnswer = false;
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
      c.reader.reset();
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
      const Parsed p = c.reader.read(c.in, static_cast<size_t>(m_limits.maxRequestBytes), h);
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
      // A connection told to close does so after the last request that has arrived whole.
      const bool more = c.in.size() - p.length > h.bodyLength;
      respond(c, h, now, c.lastAnswer && !more);
      if (c.closing) return;
      c.answered = true;
      c.in.erase(0, p.length);
      c.reader.reset();
      const uint64_t body = std::min<uint64_t>(h.bodyLength, c.in.size());
      c.in.erase(0, body);
      c.discard = h.bodyLength - body;
      if (!c.in.empty()) c.since = now;
    }
  }

  // A whole request: its client's budget, then the service's answer; `last` closes after it.
  void respond(Connection& c, const Head& h, Clock::time_point now, bool last) {
    // A body that cannot be skipped exactly (chunked), or one the client may hold back after a
    // final answer (Expect), leaves the connection unusable for another request.
    const bool close =
        last || h.close || h.http10 || h.chunked || (h.expectContinue && h.bodyLength > 0);
    const bool head = h.method == "HEAD";
    if (!m_budgets.take(c.address, now)) {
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
    writeAnswer(c.out, status, http10, head, type, body, extra, close);
    if (close && !c.closing) {
      c.closing = true;
      c.in.clear();
      c.reader.reset();
      c.discard = 0;
      setDeadline(c, Clock::now() + kLinger);
    }
  }

  // An answer's bytes, appended to `o`.
  void writeAnswer(std::string& o, int status, bool http10, bool head, std::string_view type,
                   std::string_view body, std::string_view extra, bool close) {
    char number[24];
    o += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    o.append(number, std::to_chars(number, number + sizeof number, status).ptr);
    o += ' ';
    o += reasonPhrase(status);
    o += "\r\nDate: ";
    o += date();
    o += "\r\nContent-Type: ";
    o += type;
    o += "\r\nContent-Length: ";
    o.append(number, std::to_chars(number, number + sizeof number, body.size()).ptr);
    o += "\r\n";
    o += extra;
    if (close) o += "Connection: close\r\n";
    o += "\r\n";
    if (!head) o += body;
  }

  // Now, as the Date header says it.
  std::string_view date() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (now != m_dateSecond || m_date.empty()) {
      m_date = httpDate(now);
      m_dateSecond = now;
    }
    return m_date;
  }

  // Tells a connection that has to give way, or may not come in, to come back in a second,
  // without waiting: whatever the system does not take at once is lost with the connection.
  // What the client sent is read away first, so that closing does not reset the connection
  // under the answer.
  void turnAway(int fd) {
    std::string o;
    writeAnswer(o, 503, false, false, kPlainText, "Service Unavailable\n", kRetry, true);
    [[maybe_unused]] const ssize_t n = ::send(fd, o.data(), o.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char sink[4096];
    for (int i = 0; i < 4 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    m_service.refused();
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
      c.stalled = {};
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
    } else {
      if (c.stalled == Clock::time_point{}) c.stalled = Clock::now();
      if (c.sent >= kReadChunk) {
        c.out.erase(0, c.sent);
        c.sent = 0;
      }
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
  // Open connections by address, for each address's share of the cap.
  std::unordered_map<AddressKey, int, AddressHash> m_perAddress;
  AddressBudgets m_budgets;
  // The Date of the answers, written again when the second changes.
  std::string m_date;
  std::chrono::sys_seconds m_dateSecond{};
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
