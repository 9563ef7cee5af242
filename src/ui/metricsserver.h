#pragma once

#include <QHostAddress>
#include <QString>
#include <QtHttpServer/QAbstractHttpServer>
#include <chrono>
#include <memory>
#include <vector>

#include "measurement/metrics.h"

class QTcpServer;
class QTcpSocket;
class Ttgp;

// What one client may cost the endpoint. Qt HTTP Server 6.4 has no limits of its own: it keeps
// every byte of a request until the request is complete, reads that byte by byte on this
// thread, and keeps any connection open for ever.
struct MetricsLimits {
  // Request line, headers and any body together; more is answered 431 and closed.
  qint64 maxRequestBytes = 8192;
  // From a request's first byte to its end; then 408 and closed.
  int requestTimeoutMs = 10000;
  // A connection without a request under way (between scrapes, or one that never sends).
  int idleTimeoutMs = 60000;
  // Open connections; a new one beyond this closes the one idle longest.
  int maxConnections = 100;
  // Answers written but not taken by the client; beyond this the connection is dropped.
  qint64 maxUnsentBytes = 65536;
  // Answers per second, in bursts of as many; beyond that 429 and closed.
  int answersPerSecond = 100;
};

// The monitoring endpoint: GET and HEAD of /metrics in Prometheus's text format, served by the
// event loop of the windows, so every value is read where it lives, without locks, between
// poll ticks. Its tick listener only counts and copies a few fields. It only reads: no request
// changes a setting or a file.
class MetricsServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  explicit MetricsServer(Ttgp& main, MetricsLimits limits = {}, QObject* parent = nullptr);
  ~MetricsServer() override;

  // Starts listening on address:port (0: a free port). On failure `reason` gets the system's
  // reason.
  bool open(const QHostAddress& address, quint16 port, QString* reason = nullptr);
  quint16 port() const;
  // Connections open now.
  int connections() const;

  // What a scrape reports now.
  MetricsSnapshot snapshot() const;

  class Connection;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  friend class Connection;
  struct TickLog;
  class Listener;

  // Closes one connection when a new one would be one too many.
  void makeRoom();
  void forget(Connection* connection);
  bool takeAnswerToken();

  Ttgp& m_main;
  const MetricsLimits m_limits;
  std::shared_ptr<TickLog> m_log;
  Listener* m_listener = nullptr;
  std::vector<Connection*> m_connections;
  double m_tokens;
  std::chrono::steady_clock::time_point m_refilled;
};

// Opens the endpoint for `main` on host:port. When that fails the message dialog says so, with
// the address and the system's reason, and the program goes on without it (nullptr).
std::unique_ptr<MetricsServer> startMetricsServer(Ttgp& main, const QString& host, quint16 port);
