#include "monitoring/metricsserver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/notifier.h"
#include "measurement/tick.h"
#include "measurement/ticksource.h"
#include "monitoring/webaccess.h"

#ifndef KALORIX_VERSION
#define KALORIX_VERSION "0"
#endif

namespace {

// The status codes the endpoint answers requests with, in the order the page lists them.
// 401 only with a web configuration, which is what asks for passwords.
constexpr std::array<int, 11> kCodes = {200, 400, 401, 404, 405, 408, 413, 429, 431, 501, 505};

size_t codeIndex(int status) {
  return static_cast<size_t>(std::find(kCodes.begin(), kCodes.end(), status) - kCodes.begin());
}

constexpr std::string_view kExposition = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kAllow = "Allow: GET, HEAD\r\n";

const std::string& landingPage() {
  static const std::string page = std::string(
                                      "<!DOCTYPE html>\n<html lang=\"ru\">\n<head><meta "
                                      "charset=\"utf-8\"><title>Kalorix</title></head>\n<body>\n"
                                      "<h1>Kalorix</h1>\n<p>Версия ") +
                                  KALORIX_VERSION +
                                  "</p>\n<p><a href=\"metrics\">Метрики</a> для Prometheus</p>\n"
                                  "</body>\n</html>\n";
  return page;
}

// --- What the windows' thread publishes ---------------------------------------------------------

// What the tick listener keeps between publications.
struct TickLog {
  uint64_t ticks = 0;
  uint64_t faults = 0;
  uint32_t code = 0;
  bool completed = false;
  std::array<bool, 3> everConverted{};
  std::array<double, 3> t{};
  std::array<bool, 5> alarm{};
  std::array<bool, 5> unacknowledged{};
  std::array<bool, 2> sensor{};
  std::array<bool, 3> sensorFault{};
  std::optional<JoyInfo> joy;
  std::optional<std::chrono::system_clock::time_point> lastReading;
  // Polling was seen stopped after the last tick: its readings are older than the restart.
  bool stoppedSince = false;

  void add(const TickRecord& r) {
    ++ticks;
    stoppedSince = false;
    if (!r.fault.empty()) ++faults;
    code = r.code;
    completed = r.completed;
    for (int i = 0; i < 3; ++i) everConverted[i] = everConverted[i] || r.converted[i];
    t = r.t;
    alarm = r.alarm;
    unacknowledged = r.unacknowledged;
    sensor = r.sensor;
    for (int i = 0; i < 3; ++i) sensorFault[i] = r.sensorFault[i] != FaultCause::None;
    if (r.code == JOYERR_NOERROR) {
      joy = r.joy;
      lastReading = r.time;
    }
  }
};

// Everything a scrape reports of the instrument: the tick log and the settings in force, on the
// windows' thread; the endpoint adds its own figures. Every field is set: `s` holds an older
// snapshot.
void fillSnapshot(MetricsSnapshot& s, const AppliedSettings& settings, const TickLog& log) {
  for (int i = 0; i < 3; ++i) s.channelName[i] = settings.channelName[i];
  for (int i = 0; i < 3; ++i)
    s.temperature[i] = log.everConverted[i] ? std::optional<double>(log.t[i]) : std::nullopt;
  s.axis = std::nullopt;
  if (log.joy)
    s.axis = std::array<int32_t, 3>{static_cast<int32_t>(log.joy->wXpos),
                                    static_cast<int32_t>(log.joy->wYpos),
                                    static_cast<int32_t>(log.joy->wZpos)};
  for (int i = 0; i < 2; ++i) s.sensorName[i] = settings.sensorName[i];
  s.sensor = log.sensor;
  s.alarm = log.alarm;
  for (int i = 0; i < 5; ++i) s.alarmKept[i] = settings.sensors.alarm[i].kept();
  s.unacknowledged = log.unacknowledged;
  s.sensorsWatched = settings.sensors.present;
  for (int i = 0; i < 3; ++i) s.sensorWatched[i] = settings.sensors.watched(i);
  s.sensorFault = log.sensorFault;
  s.alarmEnabled = settings.alarmEnabled;
  s.lowLimit = settings.lowLimit;
  s.highLimit = settings.highLimit;
  s.joystickStatus = log.ticks > 0 ? std::optional<uint32_t>(log.code) : std::nullopt;
  s.lastTickCompleted = log.completed && !log.stoppedSince;
  const int32_t ms = settings.pollInterval;
  s.pollIntervalSeconds = ms > 0 ? ms / 1000.0 : 0;
  s.ticks = log.ticks;
  s.faults = log.faults;
  s.lastReadingSeconds = std::nullopt;
  if (log.lastReading)
    s.lastReadingSeconds =
        std::chrono::duration<double>(log.lastReading->time_since_epoch()).count();
}

}  // namespace

// Between the windows' thread, which publishes, and the server's, which reads and answers. The
// lock is held only to swap or copy the snapshot.
struct MetricsServer::Shared : HttpService {
  std::mutex mutex;
  std::unique_ptr<MetricsSnapshot> published = std::make_unique<MetricsSnapshot>();
  // Read at each scrape, as the recording's thread writes it.
  std::shared_ptr<const RecordingStatus> recording;
  // Answers by status, in the order of kCodes; closed without an answer.
  std::array<std::atomic<uint64_t>, kCodes.size()> requests{};
  std::atomic<uint64_t> connectionsRefused{0};
  // The web configuration in force; nullptr without one.
  const WebAccessWatch* web = nullptr;
  // The publisher's connection, under the lock; empty without --mqtt.
  std::function<bool()> mqttConnected;

  // What a scrape reports now: the published copy and the endpoint's own figures.
  MetricsSnapshot snapshot() {
    MetricsSnapshot s;
    std::shared_ptr<const RecordingStatus> r;
    {
      std::lock_guard lock(mutex);
      s = *published;
      r = recording;
      if (mqttConnected) s.mqttConnected = mqttConnected();
    }
    s.waitingForOk = dialogsWaitingForOk() > 0;
    if (r) {
      s.recording = r->on.load();
      s.recordingPaused = r->paused.load();
      s.recordingRowsDropped = r->rowsDropped.load(std::memory_order_relaxed);
    }
    s.httpRequests.reserve(kCodes.size());
    for (size_t i = 0; i < kCodes.size(); ++i)
      if (kCodes[i] != 401 || web)
        s.httpRequests.emplace_back(kCodes[i], requests[i].load(std::memory_order_relaxed));
    s.connectionsRefused = connectionsRefused.load(std::memory_order_relaxed);
    if (web) {
      s.webConfigReloadSuccessful = web->lastReloadSuccessful();
      s.webConfigReloadSuccessSeconds = web->lastSuccessSeconds();
    }
    return s;
  }

  // GET and HEAD of /metrics and /, OPTIONS of "*"; nothing else is served.
  HttpAnswer answer(const Head& h) override {
    if (h.asterisk) {
      if (h.method == "OPTIONS") return {200, kPlainText, {}, kAllow, false};
      return {400, kPlainText, statusBody(400), {}, true};
    }
    if (h.path != "/metrics" && h.path != "/") return {404, kPlainText, statusBody(404), {}, false};
    if (h.method != "GET" && h.method != "HEAD")
      return {405, kPlainText, statusBody(405), kAllow, false};
    if (h.path == "/") return {200, kHtml, landingPage(), {}, false};
    return {200, kExposition, metricsText(snapshot()), {}, false};
  }

  // Counted by status; one the page does not list is not counted.
  void answered(int status) override {
    const size_t code = codeIndex(status);
    if (code < kCodes.size()) requests[code].fetch_add(1, std::memory_order_relaxed);
  }

  // Counted as kalorix_http_connections_refused_total.
  void refused() override { connectionsRefused.fetch_add(1, std::memory_order_relaxed); }
};

// The windows' side: the tick log, the settings in force, and a spare snapshot that is filled and
// then swapped for the published one, so a publication holds the lock for a pointer swap and
// allocates nothing once the texts have their room.
struct MetricsServer::Feed {
  std::shared_ptr<Shared> shared;
  AppliedSettings settings;
  TickLog log;
  std::unique_ptr<MetricsSnapshot> spare = std::make_unique<MetricsSnapshot>();

  // Fills the spare from the tick log and the settings, and swaps it for the published one.
  void publish() {
    if (settings.pollInterval <= 0) log.stoppedSince = true;
    fillSnapshot(*spare, settings, log);
    std::lock_guard lock(shared->mutex);
    shared->published.swap(spare);
  }
};

MetricsServer::MetricsServer(MetricsLimits limits, std::unique_ptr<WebAccessWatch> web)
    : m_shared(std::make_shared<Shared>()),
      m_web(std::move(web)),
      m_http(limits, *m_shared, m_web.get()) {
  m_shared->web = m_web.get();
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::open(const IpAddress& address, quint16 port, QString* reason) {
  return m_http.open(address, port, reason);
}

quint16 MetricsServer::port() const { return m_http.port(); }

void MetricsServer::attach(TickSource& source) {
  auto feed = std::make_shared<Feed>();
  feed->shared = m_shared;
  source.addTickListener([feed](const TickRecord& r) {
    feed->log.add(r);
    feed->publish();
  });
  // Also an Apply while polling is stopped or slow: the page follows it at once.
  source.addSettingsListener([feed](const AppliedSettings& s) {
    feed->settings = s;
    feed->publish();
  });
}

void MetricsServer::reportRecording(std::shared_ptr<const RecordingStatus> status) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->recording = std::move(status);
}

void MetricsServer::reportMqtt(std::function<bool()> connected) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->mqttConnected = std::move(connected);
}

int MetricsServer::connections() const { return m_http.connections(); }

MetricsSnapshot MetricsServer::snapshot() const { return m_shared->snapshot(); }

std::unique_ptr<MetricsServer> openMetricsServer(const QString& host, quint16 port,
                                                 QString* failure,
                                                 std::unique_ptr<WebAccessWatch> web) {
  // The command line has read the host already; an address it did not is not listened on.
  const std::optional<IpAddress> address = IpAddress::parse(host.toStdString());
  auto server = std::make_unique<MetricsServer>(MetricsLimits{}, std::move(web));
  QString reason = QStringLiteral("неправильный адрес");
  if (address && server->open(*address, port, &reason)) return server;
  const QString text = address ? QString::fromStdString(address->text()) : host;
  const QString shown = address && address->v6 ? QLatin1Char('[') + text + QLatin1Char(']') : text;
  if (failure)
    *failure = QStringLiteral(
                   "Не удалось открыть адрес мониторинга %1:%2: %3.\nKalorix работает без него.")
                   .arg(shown, QString::number(port), reason);
  return nullptr;
}
