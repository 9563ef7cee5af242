#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "monitoring/httpanswer.h"
#include "monitoring/httprequest.h"
#include "monitoring/listenaddress.h"

class WebAccessWatch;

// A small HTTP/1.x server and what clients may cost it: the transport under the monitoring
// endpoint, which says only what a request is answered with. Its parts: listening and the
// event loop here, one connection (httpconnection.h), reading a request (httprequest.h),
// writing an answer (httpanswer.h), what each client address may take (addressbudget.h).

// What clients may cost the server.
struct HttpLimits {
  // Request line and headers; more is answered 431. A body declared beyond what is left of
  // this is answered 413. Both close the connection.
  int64_t maxRequestBytes = 8192;
  // From a request's first byte to its end (its body included); then 408 and closed.
  int requestTimeoutMs = 10000;
  // A connection without a request under way (between scrapes, or one that never sends).
  int idleTimeoutMs = 60000;
  // On TLS, from the connection to the handshake's end; then closed.
  int handshakeTimeoutMs = 10000;
  // Open connections. At the cap no more are accepted: newcomers wait in the system's backlog
  // until a slot frees. While one waits, a connection silent for `giveWayMs` (no request under
  // way) is closed for it, else the one whose request has been arriving for longest, or whose
  // answers have waited longest for the client to take them, once that is `giveWayMs`; failing
  // those, the one open longest closes once it has answered what has arrived. One whose request
  // has arrived is answered.
  int maxConnections = 100;
  int giveWayMs = 100;
  // Of those, from one client address (an IPv6 client by its /64). A newcomer beyond them takes
  // the place of one of its address's silent ones, or is answered 503 and closed.
  int maxConnectionsPerAddress = 10;
  // Answers written but not taken by the client; beyond this the connection is dropped.
  int64_t maxUnsentBytes = 65536;
  // Answers per second to one client address (an IPv6 client by its /64), in bursts of as
  // many; beyond that 429 and closed.
  int answersPerSecond = 100;
  // Addresses whose budgets are kept one by one (those answered within about a second); the
  // newcomers beyond them share budgets in many buckets picked by a keyed hash.
  int maxAddresses = 1024;
};

// What a server serves. Called on the server's thread only.
class HttpService {
 public:
  virtual ~HttpService() = default;
  // The answer to a request whose head has arrived, well-formed and within its client's budget.
  virtual HttpAnswer answer(const Head& request) = 0;
  // An answer with `status` is on its way: the service's or the server's own (400, 408, 413,
  // 429, 431, 501, 505).
  virtual void answered(int status) = 0;
  // A connection was closed without an answer to a request: one that gave way at the cap or
  // came beyond its address's share of it, or a client that did not take its answers.
  virtual void refused() = 0;
};

// The server: a thread of its own with one epoll loop over the listening socket and the
// connections, so that no client can take its owner's time. It holds the limits above: the
// connection cap with accepting paused and the backlog left to wait, each address's share of
// it, the request and idle deadlines, the unsent-answer limit and a token bucket per client
// address. Every answer carries the date.
class HttpServer {
 public:
  // Serves `service`, which outlives the server; as the web configuration in force in `web`
  // says (TLS, passwords, headers) when there is one, which outlives the server too.
  HttpServer(const HttpLimits& limits, HttpService& service, WebAccessWatch* web = nullptr);
  // Stops the server's thread; no client is waited for.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts listening on address:port (0: a free port) and serving; false when it is open
  // already or fails, and then `reason` gets the system's reason.
  bool open(const IpAddress& address, quint16 port, QString* reason = nullptr);
  // The port listened on; 0 before open().
  quint16 port() const;
  // Connections open now. Any thread.
  int connections() const;

 private:
  class Loop;

  const HttpLimits m_limits;
  HttpService& m_service;
  WebAccessWatch* const m_web;
  std::atomic<int> m_connections{0};
  std::unique_ptr<Loop> m_loop;
  quint16 m_port = 0;
};
