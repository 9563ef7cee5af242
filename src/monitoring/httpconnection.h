#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "monitoring/addressbudget.h"
#include "monitoring/httpanswer.h"
#include "monitoring/httprequest.h"
#include "monitoring/tlssession.h"

struct HttpLimits;
class HttpService;
class PasswordChecker;
struct WebAccess;

using HttpClock = std::chrono::steady_clock;

// What a connection uses of its server.
struct HttpConnectionContext {
  const HttpLimits& limits;
  HttpService& service;
  AddressBudgets& budgets;
  AnswerDate& date;
  // When the server next looks at the deadlines: a connection brings it forward to its own.
  HttpClock::time_point& nextSweep;
  // Where passwords are checked, with the web configuration; nullptr without one.
  PasswordChecker* passwords = nullptr;
};

// One client's connection: the bytes both ways, its requests answered in order, its deadlines,
// and how readily it gives way to a newcomer at the cap. The server's loop owns it and closes
// it (reset) when a call says so.
struct HttpConnection {
  static constexpr HttpClock::time_point kNever = HttpClock::time_point::max();
  // How readily a connection gives way to a newcomer, 0 when it does not: one done with its
  // last answer first, then the silent ones (those that never asked before those between
  // requests), then those whose exchange is unfinished: a request still arriving, or answers
  // the client does not take. Each only once it has waited so for a while.
  static constexpr int kUnfinished = 1, kSilent = 2, kNeverAsked = 3, kDone = 4;

  // Takes `socket` from `from`, accepted `now`, and sets its idle deadline; served as
  // `access` says (TLS, passwords, headers) when there is a web configuration.
  void open(int socket, const AddressKey& from, HttpClock::time_point now,
            HttpConnectionContext& server, std::shared_ptr<const WebAccess> access = nullptr);
  // Closes the socket and forgets what the connection was doing, buffers given back; the next
  // generation begins. Its address and times stay until the next open() sets them.
  void reset();

  // Reads what has arrived, a few chunks at a time, and sends what that answered; on TLS, the
  // handshake first. False: the connection is to be closed.
  bool readSome(HttpConnectionContext& server);
  // Decrypted bytes wait in the TLS library, which the socket does not tell of: readSome()
  // again.
  bool readAgain() const;
  // The verdict on the password of the request under way has come: it is answered, and the
  // requests after it.
  void passwordChecked(bool ok, HttpConnectionContext& server);
  // The ticket its password check goes by: the slot and the generation.
  uint64_t ticket = 0;
  // Sends what the system takes now. False: the connection is to be closed (the send failed,
  // the client leaves too much unread, or all is said to a client that has closed).
  bool flush(HttpConnectionContext& server);
  // Its deadline has come. False: it is to be closed (it was closing or idle); else its late
  // request is answered 408.
  bool expired(HttpConnectionContext& server);
  // The epoll events it waits for now.
  uint32_t wanted() const;

  int givesWay(HttpClock::time_point now, int giveWayMs) const;
  // Since when it has waited: for its request to arrive, for its answers to be taken, or
  // silent.
  HttpClock::time_point waitingSince() const;
  // Answers wait that the client has not taken.
  bool answersWaiting() const { return sent < out.size(); }
  // Whether this connection gives way before `other`.
  bool before(const HttpConnection& other, HttpClock::time_point now, int giveWayMs) const;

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
  // With a web configuration: the reading it was opened under, its TLS session (nullptr for
  // plain HTTP) and where the password of the request under way stands.
  std::shared_ptr<const WebAccess> access;
  std::unique_ptr<TlsSession> tls;
  enum class Password { Unchecked, Waiting, Passed, Failed } password = Password::Unchecked;
  // The socket has been looked at for a TLS handshake's first byte.
  bool sniffed = false;
  // What a TLS step waits for (EPOLLIN or EPOLLOUT).
  uint32_t tlsWants = 0;
  HttpClock::time_point since;    // the first byte of the request under way
  HttpClock::time_point stalled;  // since when answers wait for the client to take them
  HttpClock::time_point lastActive;
  HttpClock::time_point opened;
  HttpClock::time_point deadline = kNever;
  uint32_t events = 0;  // those epoll watches for

 private:
  bool unfinished() const { return !in.empty() || discard > 0 || sent < out.size(); }
  bool handshaking() const;
  // The handshake as far as the socket allows; a plain HTTP request is answered 400. False: to
  // be closed.
  bool shakeHands(HttpConnectionContext& server);
  // Whether the request may be answered now: its password passed or none is asked. Otherwise
  // it is answered 401 here, or waits for the check.
  bool authorized(const Head& h, HttpConnectionContext& server);
  // Bytes from the socket or the TLS session: as recv() returns.
  ssize_t receive(char* buffer, size_t size);
  void setDeadline(HttpClock::time_point t, HttpConnectionContext& server);
  // The deadline of a connection that is not closing: its request's, or its idle time's.
  void rearm(HttpConnectionContext& server);
  // Bytes received: a body still owed is skipped, the rest is served.
  void take(std::string_view bytes, HttpConnectionContext& server);
  // Answers every complete request in the buffer, in order.
  void serve(HttpClock::time_point now, HttpConnectionContext& server);
  // A whole request: its client's budget, then the service's answer; `last` closes after it.
  void respond(const Head& h, HttpClock::time_point now, bool last, HttpConnectionContext& server);
  // Queues an answer; a HEAD request's has the headers of the GET's and no body. `close`
  // makes it the last one.
  void answer(int status, bool http10, bool head, std::string_view type, std::string_view body,
              std::string_view extra, bool close, HttpConnectionContext& server);
  // The last answer is on its way: what is left of the requests is dropped, and the client has
  // a while to take the answers and close.
  void closeAfterAnswers(HttpConnectionContext& server);
};
