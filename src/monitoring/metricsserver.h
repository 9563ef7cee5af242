#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "measurement/metricspage.h"
#include "measurement/recordingstatus.h"
#include "monitoring/httpserver.h"
#include "monitoring/webaccess.h"

class TickSource;

// What clients may cost the endpoint: its server's limits.
using MetricsLimits = HttpLimits;

// The monitoring endpoint: GET and HEAD of /metrics in Prometheus's text format and a landing
// page at /, served by an HttpServer on a thread of its own, so no client can take the
// windows' time; the windows' thread only publishes a copy of what a scrape reports after each
// poll tick and each Apply. It only reads: no request changes a setting or a file.
class MetricsServer {
 public:
  // Serves within `limits`, and as the web configuration that `web` watches says (TLS,
  // passwords, headers) when there is one; nothing listens before open().
  explicit MetricsServer(MetricsLimits limits = {}, std::unique_ptr<WebAccessWatch> web = nullptr);
  // Stops the endpoint's thread; no client is waited for.
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Starts listening on address:port (0: a free port) and serving, before any window exists:
  // the page has no readings until attach(). On failure `reason` gets the system's reason.
  bool open(const IpAddress& address, quint16 port, QString* reason = nullptr);
  // The port listened on; 0 before open().
  quint16 port() const;
  // From now on the page reports `source`'s ticks and the settings it announces. On the windows'
  // thread; `source` and its listeners may outlive the endpoint.
  void attach(TickSource& source);
  // From now on the page reports the recordings as `status` tells them. Any thread.
  void reportRecording(std::shared_ptr<const RecordingStatus> status);

  // From now on the page has kalorix_mqtt_connected, as `connected` says it at each scrape (on
  // the endpoint's thread: it must be quick and may be called from any thread).
  void reportMqtt(std::function<bool()> connected);

  // Connections open now. Any thread.
  int connections() const;
  // What a scrape reports now. Any thread.
  MetricsSnapshot snapshot() const;

 private:
  struct Shared;
  struct Feed;

  // The published snapshot and the counters, shared with the tick listener; the server's
  // service. Declared first, so the server's thread has stopped before it goes.
  std::shared_ptr<Shared> m_shared;
  std::unique_ptr<WebAccessWatch> m_web;
  HttpServer m_http;
};

// Opens the endpoint on host:port, with the web configuration `web` watches if any. When that
// fails, nullptr, and `failure` gets the message for the message dialog, with the address and the
// system's reason.
std::unique_ptr<MetricsServer> openMetricsServer(const QString& host, quint16 port,
                                                 QString* failure,
                                                 std::unique_ptr<WebAccessWatch> web = nullptr);
