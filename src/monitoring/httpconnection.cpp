#include "monitoring/httpconnection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/writeall.h"
#include "monitoring/httpserver.h"
#include "monitoring/passwordcheck.h"
#include "monitoring/webaccess.h"

namespace {

using std::chrono::milliseconds;

// After a closing answer, how long the client has to take it and close before it is cut off.
constexpr milliseconds kLinger{1000};
// What one pass of the server's loop reads at most of one connection, so that no client keeps
// the others waiting.
constexpr int kReadsPerPass = 4;
constexpr size_t kReadChunk = 16384;
// What a wrong password costs its client: a tenth of a second's answers.
constexpr double kWrongPasswordShare = 0.1;
constexpr std::string_view kChallenge = "WWW-Authenticate: Basic realm=\"Kalorix\"\r\n";
// What Go's servers answer a plain request to a TLS port with.
constexpr std::string_view kPlainToTls = "Client sent an HTTP request to an HTTPS server.\n";

}  // namespace

void HttpConnection::open(int socket, const AddressKey& from, HttpClock::time_point now,
                          HttpConnectionContext& server, std::shared_ptr<const WebAccess> with) {
  fd = socket;
  address = from;
  events = EPOLLIN;
  lastActive = opened = now;
  access = std::move(with);
  if (access && access->tls) tls = std::make_unique<TlsSession>(access->tls, fd);
  rearm(server);
}

void HttpConnection::reset() {
  ::close(fd);  // which also takes it out of the epoll set
  fd = -1;
  ++generation;
  std::string().swap(in);
  reader.reset();
  std::string().swap(out);
  stalled = {};
  sent = 0;
  discard = 0;
  closing = writeShut = peerClosed = answered = lastAnswer = false;
  deadline = kNever;
  events = 0;
  tls.reset();
  access.reset();
  password = Password::Unchecked;
  sniffed = false;
  tlsWants = 0;
}

void HttpConnection::setDeadline(HttpClock::time_point t, HttpConnectionContext& server) {
  deadline = t;
  server.nextSweep = std::min(server.nextSweep, t);
}

void HttpConnection::rearm(HttpConnectionContext& server) {
  if (closing) return;
  if (handshaking()) {
    setDeadline(opened + milliseconds(server.limits.handshakeTimeoutMs), server);
    return;
  }
  if (!in.empty() || discard > 0)
    setDeadline(since + milliseconds(server.limits.requestTimeoutMs), server);
  else
    setDeadline(lastActive + milliseconds(server.limits.idleTimeoutMs), server);
}

int HttpConnection::givesWay(HttpClock::time_point now, int giveWayMs) const {
  if (writeShut) return kDone;
  if (closing) return 0;
  if (now - waitingSince() < milliseconds(giveWayMs)) return 0;
  if (unfinished()) return kUnfinished;
  return answered ? kSilent : kNeverAsked;
}

HttpClock::time_point HttpConnection::waitingSince() const {
  if (!unfinished()) return lastActive;
  HttpClock::time_point t = kNever;
  if (!in.empty() || discard > 0) t = since;
  if (sent < out.size()) t = std::min(t, stalled);
  return t;
}

bool HttpConnection::before(const HttpConnection& other, HttpClock::time_point now,
                            int giveWayMs) const {
  const int ra = givesWay(now, giveWayMs), rb = other.givesWay(now, giveWayMs);
  return ra != rb ? ra > rb : waitingSince() < other.waitingSince();
}

bool HttpConnection::expired(HttpConnectionContext& server) {
  if (closing) return false;                     // did not take its last answer, or does not close
  if (in.empty() && discard == 0) return false;  // idle
  answer(408, false, false, kPlainText, statusBody(408), {}, true, server);
  return true;
}

bool HttpConnection::handshaking() const { return tls && !tls->established(); }

bool HttpConnection::readAgain() const {
  return tls && !closing && password != Password::Waiting && tls->pending();
}

bool HttpConnection::shakeHands(HttpConnectionContext& server) {
  if (!sniffed) {
    unsigned char first = 0;
    const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    sniffed = true;
    // A TLS client opens with a handshake record (type 22); an HTTP request with a method's
    // capital letter, and it is told, in plain HTTP, what it has reached.
    if (first != 22) {
      tls.reset();
      if (first < 'A' || first > 'Z') return false;
      answer(400, true, false, kPlainText, kPlainToTls, {}, true, server);
      return true;
    }
  }
  switch (tls->handshake()) {
    case TlsSession::Io::Done:
      tlsWants = 0;
      lastActive = HttpClock::now();
      rearm(server);
      return true;
    case TlsSession::Io::WantRead:
      tlsWants = EPOLLIN;
      return true;
    case TlsSession::Io::WantWrite:
      tlsWants = EPOLLOUT;
      return true;
    default:
      return false;
  }
}

ssize_t HttpConnection::receive(char* buffer, size_t size) {
  if (!tls) return ::recv(fd, buffer, size, 0);
  const TlsSession::Result r = tls->read(buffer, size);
  switch (r.io) {
    case TlsSession::Io::Done:
      return static_cast<ssize_t>(r.bytes);
    case TlsSession::Io::Closed:
      return 0;
    case TlsSession::Io::WantRead:
    case TlsSession::Io::WantWrite:
      errno = EAGAIN;
      return -1;
    default:
      errno = EPROTO;
      return -1;
  }
}

bool HttpConnection::readSome(HttpConnectionContext& server) {
  if (handshaking()) {
    if (!shakeHands(server)) return false;
    if (handshaking()) return true;
  }
  char buffer[kReadChunk];
  for (int i = 0; i < kReadsPerPass && password != Password::Waiting; ++i) {
    const ssize_t n = receive(buffer, sizeof buffer);
    if (n > 0) {
      take(std::string_view(buffer, static_cast<size_t>(n)), server);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 || writeShut) return false;
    // Half-closed: the requests that arrived are answered, an unfinished one is dropped,
    // and the connection closes once the answers are sent.
    peerClosed = true;
    closeAfterAnswers(server);
    break;
  }
  return flush(server);
}

void HttpConnection::take(std::string_view bytes, HttpConnectionContext& server) {
  const HttpClock::time_point now = HttpClock::now();
  lastActive = now;
  if (closing) return;
  const uint64_t skipped = std::min<uint64_t>(discard, bytes.size());
  discard -= skipped;
  bytes.remove_prefix(skipped);
  if (!bytes.empty()) {
    if (in.empty() && discard == 0) since = now;
    in.append(bytes);
    serve(now, server);
  }
  rearm(server);
}

void HttpConnection::serve(HttpClock::time_point now, HttpConnectionContext& server) {
  const auto maxRequestBytes = server.limits.maxRequestBytes;
  while (!closing && discard == 0 && !in.empty()) {
    Head h;
    const Parsed p = reader.read(in, static_cast<size_t>(maxRequestBytes), h);
    if (p.status != 0) {
      answer(p.status, false, false, kPlainText, statusBody(p.status), {}, true, server);
      return;
    }
    if (p.length == 0) return;  // the rest has not arrived yet
    if (h.bodyLength > static_cast<uint64_t>(maxRequestBytes) - p.length) {
      answer(413, h.http10, false, kPlainText, statusBody(413), {}, true, server);
      return;
    }
    // A connection told to close does so after the last request that has arrived whole.
    const bool more = in.size() - p.length > h.bodyLength;
    respond(h, now, lastAnswer && !more, server);
    // A request whose password is being checked stays where it is until the verdict.
    if (closing || password == Password::Waiting) return;
    answered = true;
    in.erase(0, p.length);
    reader.reset();
    const uint64_t body = std::min<uint64_t>(h.bodyLength, in.size());
    in.erase(0, body);
    discard = h.bodyLength - body;
    if (!in.empty()) since = now;
  }
}

void HttpConnection::respond(const Head& h, HttpClock::time_point now, bool last,
                             HttpConnectionContext& server) {
  // A body that cannot be skipped exactly (chunked), or one the client may hold back after a
  // final answer (Expect), leaves the connection unusable for another request.
  const bool close =
      last || h.close || h.http10 || h.chunked || (h.expectContinue && h.bodyLength > 0);
  const bool head = h.method == "HEAD";
  // Once per request: a request back from its password check has paid already.
  if (password == Password::Unchecked && !server.budgets.take(address, now)) {
    answer(429, h.http10, head, kPlainText, statusBody(429), kRetryAfter, true, server);
    return;
  }
  if (!authorized(h, server)) {
    if (password == Password::Failed) {
      password = Password::Unchecked;
      server.budgets.spend(address, now, kWrongPasswordShare);
      answer(401, h.http10, head, kPlainText, statusBody(401), kChallenge, close, server);
    }
    return;
  }
  password = Password::Unchecked;
  const HttpAnswer a = server.service.answer(h);
  answer(a.status, h.http10, head, a.type, a.body, a.extra, a.close || close, server);
}

bool HttpConnection::authorized(const Head& h, HttpConnectionContext& server) {
  if (!access || access->passwords->empty() || password == Password::Passed) return true;
  if (password != Password::Unchecked) return false;
  std::string user, secret;
  if (!parseBasicAuth(h.authorization, user, secret)) {
    password = Password::Failed;
    return false;
  }
  const bool known = access->passwords->cached(user, secret);
  if (!known && server.passwords &&
      server.passwords->submit(access->passwords, address, ticket, std::move(user),
                               std::move(secret))) {
    password = Password::Waiting;
    return false;
  }
  explicit_bzero(secret.data(), secret.size());
  if (known) return true;
  // Its address has as many checks waiting as it may: the client is told to come back.
  answer(429, h.http10, h.method == "HEAD", kPlainText, statusBody(429), kRetryAfter, true, server);
  return false;
}

void HttpConnection::passwordChecked(bool ok, HttpConnectionContext& server) {
  if (fd < 0 || closing || password != Password::Waiting) return;
  password = ok ? Password::Passed : Password::Failed;
  serve(HttpClock::now(), server);
  rearm(server);
}

void HttpConnection::answer(int status, bool http10, bool head, std::string_view type,
                            std::string_view body, std::string_view extra, bool close,
                            HttpConnectionContext& server) {
  server.service.answered(status);
  // The web configuration's headers go on every answer.
  std::string lines;
  if (access && !access->headerLines.empty()) {
    lines = std::string(extra) + access->headerLines;
    extra = lines;
  }
  writeAnswer(out, status, http10, head, type, body, extra, close, server.date.now());
  if (close) closeAfterAnswers(server);
}

void HttpConnection::closeAfterAnswers(HttpConnectionContext& server) {
  in.clear();
  reader.reset();
  discard = 0;
  password = Password::Unchecked;
  if (closing) return;
  closing = true;
  setDeadline(HttpClock::now() + kLinger, server);
}

bool HttpConnection::flush(HttpConnectionContext& server) {
  if (handshaking()) return tlsWants != EPOLLOUT || shakeHands(server);
  int error = 0;
  if (tls) {
    while (sent < out.size() && error == 0) {
      const TlsSession::Result r = tls->write(out.data() + sent, out.size() - sent);
      if (r.io == TlsSession::Io::Failed || r.io == TlsSession::Io::Closed) return false;
      if (r.io == TlsSession::Io::Done)
        sent += r.bytes;
      else
        error = EAGAIN;
    }
  } else {
    error = putAll(out, sent, [this](const char* data, size_t size) {
      return ::send(fd, data, size, MSG_NOSIGNAL);
    });
  }
  if (error != 0 && error != EAGAIN && error != EWOULDBLOCK) return false;
  if (sent == out.size()) {
    out.clear();
    sent = 0;
    stalled = {};
    if (closing && !writeShut) {
      if (peerClosed) return false;
      // Shut, then read until the client closes: closing with its bytes unread would reset
      // the connection and could destroy the answer before the client has read it. A TLS
      // client is told first that nothing more comes (as far as the socket takes it now).
      if (tls) tls->bye();
      ::shutdown(fd, SHUT_WR);
      writeShut = true;
    }
  } else if (static_cast<int64_t>(out.size() - sent) > server.limits.maxUnsentBytes) {
    server.service.refused();
    return false;
  } else {
    if (stalled == HttpClock::time_point{}) stalled = HttpClock::now();
    if (sent >= kReadChunk) {
      out.erase(0, sent);
      sent = 0;
    }
  }
  return true;
}

uint32_t HttpConnection::wanted() const {
  if (handshaking()) return sniffed ? tlsWants : uint32_t(EPOLLIN);
  // While a password is checked nothing more is read: the request stays as it arrived.
  const bool reading = !peerClosed && password != Password::Waiting;
  return (reading ? uint32_t(EPOLLIN) : 0u) | (out.empty() ? 0u : uint32_t(EPOLLOUT));
}
