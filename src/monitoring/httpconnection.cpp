#include "monitoring/httpconnection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "config/writeall.h"
#include "monitoring/httpserver.h"

namespace {

using std::chrono::milliseconds;

// After a closing answer, how long the client has to take it and close before it is cut off.
constexpr milliseconds kLinger{1000};
// What one pass of the server's loop reads at most of one connection, so that no client keeps
// the others waiting.
constexpr int kReadsPerPass = 4;
constexpr size_t kReadChunk = 16384;

}  // namespace

void HttpConnection::open(int socket, const AddressKey& from, HttpClock::time_point now,
                          HttpConnectionContext& server) {
  fd = socket;
  address = from;
  events = EPOLLIN;
  lastActive = opened = now;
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
}

void HttpConnection::setDeadline(HttpClock::time_point t, HttpConnectionContext& server) {
  deadline = t;
  server.nextSweep = std::min(server.nextSweep, t);
}

void HttpConnection::rearm(HttpConnectionContext& server) {
  if (closing) return;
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
  answer(408, false, false, kPlainText, "Request Timeout\n", {}, true, server);
  return true;
}

bool HttpConnection::readSome(HttpConnectionContext& server) {
  char buffer[kReadChunk];
  for (int i = 0; i < kReadsPerPass; ++i) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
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
      answer(p.status, false, false, kPlainText, std::string(reasonPhrase(p.status)) + '\n', {},
             true, server);
      return;
    }
    if (p.length == 0) return;  // the rest has not arrived yet
    if (h.bodyLength > static_cast<uint64_t>(maxRequestBytes) - p.length) {
      answer(413, h.http10, false, kPlainText, "Content Too Large\n", {}, true, server);
      return;
    }
    // A connection told to close does so after the last request that has arrived whole.
    const bool more = in.size() - p.length > h.bodyLength;
    respond(h, now, lastAnswer && !more, server);
    if (closing) return;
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
  if (!server.budgets.take(address, now)) {
    answer(429, h.http10, head, kPlainText, "Too Many Requests\n", kRetryAfter, true, server);
    return;
  }
  const HttpAnswer a = server.service.answer(h);
  answer(a.status, h.http10, head, a.type, a.body, a.extra, a.close || close, server);
}

void HttpConnection::answer(int status, bool http10, bool head, std::string_view type,
                            std::string_view body, std::string_view extra, bool close,
                            HttpConnectionContext& server) {
  server.service.answered(status);
  writeAnswer(out, status, http10, head, type, body, extra, close, server.date.now());
  if (close) closeAfterAnswers(server);
}

void HttpConnection::closeAfterAnswers(HttpConnectionContext& server) {
  in.clear();
  reader.reset();
  discard = 0;
  if (closing) return;
  closing = true;
  setDeadline(HttpClock::now() + kLinger, server);
}

bool HttpConnection::flush(HttpConnectionContext& server) {
  const int error = putAll(out, sent, [this](const char* data, size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
  });
  if (error != 0 && error != EAGAIN && error != EWOULDBLOCK) return false;
  if (sent == out.size()) {
    out.clear();
    sent = 0;
    stalled = {};
    if (closing && !writeShut) {
      if (peerClosed) return false;
      // Shut, then read until the client closes: closing with its bytes unread would reset
      // the connection and could destroy the answer before the client has read it.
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
  return (peerClosed ? 0u : uint32_t(EPOLLIN)) | (out.empty() ? 0u : uint32_t(EPOLLOUT));
}
