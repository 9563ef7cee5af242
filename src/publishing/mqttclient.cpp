#include "publishing/mqttclient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/runtimelibrary.h"
#include "publishing/mosquittoapi.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The system's CA certificates, as OpenSSL looks them up by hash.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";
// How often the loop runs at least: libmosquitto keeps the connection alive from it.
constexpr int kLoopMs = 1000;

std::once_flag s_libraryReady;

// The client runs only once start() has found the library open.
const MosquittoApi& mq() { return *mosquittoApi(); }

// Why a connection was refused, by the CONNACK's code (MQTT 3.1.1).
std::string refusalText(int code) {
  switch (code) {
    case 1:
      return "брокер не принимает MQTT 3.1.1";
    case 2:
      return "брокер отверг идентификатор клиента";
    case 3:
      return "брокер сейчас не принимает клиентов";
    case 4:
    case 5:
      return "брокер не пустил: неверные user или password в файле --mqtt-config, или у "
             "пользователя нет прав";
    default:
      return "брокер отказал (код " + std::to_string(code) + ")";
  }
}

// Why a connection could not be made or was lost, from libmosquitto's result and errno.
std::string reasonText(int rc, int error) {
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      return error != 0 ? std::system_category().message(error) : "связь прервана";
    case MOSQ_ERR_EAI:
      return "не удаётся найти узел по имени";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return "не удалось установить TLS (сертификат брокера не подтверждён, не подходит к его "
             "имени, или брокер без TLS)";
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
      return "связь прервана";
    case MOSQ_ERR_KEEPALIVE:
      return "брокер не отвечает";
    case MOSQ_ERR_PROTOCOL:
      return "ошибка протокола MQTT";
    case MOSQ_ERR_NOMEM:
      return "не хватает памяти";
    default:
      return mq().strerror(rc);
  }
}

int msUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<milliseconds>(when - now).count();
  return static_cast<int>(std::min<int64_t>(ms, kLoopMs));
}

}  // namespace

struct MqttClient::Shared {
  MqttClientOptions options;
  StatusListener listener;
  int wakeFd = -1;
  int wakeError = 0;

  std::mutex mutex;
  StateSample slot;
  bool fresh = false;
  // The client has a state due and none to publish: the next offer wakes it.
  bool waitingForState = false;
  std::string discovery;
  bool discoveryChanged = false;
  bool stop = false;

  std::atomic<bool> connected{false};

  // The listener is called under this lock, and never once the client is gone.
  std::mutex listenerMutex;
  bool listenerGone = false;

  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;

  ~Shared() {
    if (wakeFd >= 0) close(wakeFd);
  }

  void wake() const {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }

  void drainWake() const {
    uint64_t count;
    (void)!read(wakeFd, &count, sizeof count);
  }

  void say(const Status& status) {
    const std::lock_guard lock(listenerMutex);
    if (!listenerGone && listener) listener(status);
  }

  bool stopping() {
    const std::lock_guard lock(mutex);
    return stop;
  }
};

namespace {

// One run of the client's thread: the library's handle and what the connection is doing.
class Session {
 public:
  explicit Session(MqttClient::Shared& shared) : s(shared), o(shared.options) {}

  void run() {
    std::call_once(s_libraryReady, [] { mq().lib_init(); });
    m = mq().new_(o.clientId.c_str(), true, this);
    if (m == nullptr) {
      s.say({false, true, "MQTT: клиент не создан: " + std::system_category().message(errno)});
      return;
    }
    if (const std::string problem = setUp(); !problem.empty()) {
      s.say({false, true, "MQTT: " + problem});
      mq().destroy(m);
      return;
    }
    loop();
    shutDown();
    mq().destroy(m);
  }

 private:
  // The connection's options; what is wrong with them, or empty.
  std::string setUp() {
    mq().int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const char* offline = "offline";
    int rc = mq().will_set(m, o.topics.availability.c_str(), static_cast<int>(std::strlen(offline)),
                           offline, 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !o.config.user.empty())
      rc = mq().username_pw_set(m, o.config.user.c_str(),
                                o.config.password.empty() ? nullptr : o.config.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && o.broker.tls) {
      const auto file = [](const std::filesystem::path& p) {
        return p.empty() ? nullptr : p.c_str();
      };
      rc = mq().tls_set(m, file(o.config.caFile), o.config.caFile.empty() ? kSystemCaPath : nullptr,
                        file(o.config.certFile), file(o.config.keyFile), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) return mq().strerror(rc);
    mq().connect_callback_set(
        m, [](mosquitto*, void* self, int code) { static_cast<Session*>(self)->connected(code); });
    mq().message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* msg) {
      static_cast<Session*>(self)->message(*msg);
    });
    mq().publish_callback_set(m, [](mosquitto*, void* self, int mid) {
      auto* session = static_cast<Session*>(self);
      if (mid == session->offlineMid) session->offlineTaken = true;
    });
    return {};
  }

  void loop() {
    while (!s.stopping()) {
      const Clock::time_point now = Clock::now();
      if (mq().socket(m) < 0) {
        if (now < nextAttempt) {
          pollfd wake{s.wakeFd, POLLIN, 0};
          if (poll(&wake, 1, msUntil(nextAttempt, now)) > 0) s.drainWake();
          continue;
        }
        refusal.clear();
        errno = 0;
        // Blocking, with the name's lookup: on this thread only.
        const int rc = mq().connect(m, o.broker.host.c_str(), o.broker.port, o.keepAliveSeconds);
        const int error = errno;
        if (rc != MOSQ_ERR_SUCCESS) lost(reasonText(rc, error));
        continue;
      }
      int timeout = kLoopMs;
      // A state due now goes at once, unless none has come since the last or the last has not
      // left yet (then an offer, or the socket, wakes the loop).
      if (up && nextDue > now)
        timeout = msUntil(nextDue, now);
      else if (up && !waiting && !mq().want_write(m))
        timeout = 0;
      pollfd fds[2] = {
          {mq().socket(m), static_cast<short>(POLLIN | (mq().want_write(m) ? POLLOUT : 0)), 0},
          {s.wakeFd, POLLIN, 0}};
      if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) s.drainWake();
      errno = 0;
      const int rc = mq().loop(m, 0, 1);
      const int error = errno;
      // A loop that fails and keeps its socket (one beyond what select takes) would fail again
      // at once: the connection goes, and is tried again later.
      if (rc != MOSQ_ERR_SUCCESS && mq().socket(m) >= 0) mq().disconnect(m);
      if (mq().socket(m) < 0) {
        lost(refusal.empty() ? reasonText(rc, error) : refusal);
        continue;
      }
      if (up) publishDue();
    }
  }

  // The CONNACK: the session is up, or refused with `code`.
  void connected(int code) {
    if (code != 0) {
      refusal = refusalText(code);
      return;
    }
    up = true;
    failures = 0;
    s.connected = true;
    mq().subscribe(m, nullptr, std::string(MqttTopics::kHomeAssistantStatus).c_str(), 0);
    const char* online = "online";
    mq().publish(m, nullptr, o.topics.availability.c_str(), static_cast<int>(std::strlen(online)),
                 online, 1, true);
    discoveryDue = true;
    nextDue = Clock::now();
    waiting = false;
    std::string line;
    if (std::exchange(outage, false)) line = "MQTT: связь с " + o.broker.text() + " есть";
    s.say({true, false, line});
  }

  void message(const mosquitto_message& msg) {
    const std::string_view payload(static_cast<const char*>(msg.payload),
                                   static_cast<size_t>(std::max(msg.payloadlen, 0)));
    if (msg.topic == MqttTopics::kHomeAssistantStatus && payload == "online") discoveryDue = true;
  }

  // An attempt failed or the connection ended: the next one after the backoff, and the outage
  // said once.
  void lost(const std::string& reason) {
    up = false;
    s.connected = false;
    const int doublings = std::min(failures++, 16);
    const milliseconds wait = std::min(o.firstRetry * (int64_t{1} << doublings), o.longestRetry);
    nextAttempt = Clock::now() + wait;
    if (std::exchange(outage, true)) return;
    s.say({false, true,
           "MQTT: нет связи с " + o.broker.text() + ": " + reason + "; Kalorix пробует снова"});
  }

  void publishDue() {
    {
      const std::lock_guard lock(s.mutex);
      if (s.discoveryChanged) {
        discovery = s.discovery;
        s.discoveryChanged = false;
        discoveryDue = true;
      }
    }
    if (discoveryDue && !discovery.empty())
      mq().publish(m, nullptr, o.topics.discovery.c_str(), static_cast<int>(discovery.size()),
                   discovery.data(), 1, true);
    discoveryDue = false;
    const Clock::time_point now = Clock::now();
    // One state at a time in the library's queue: a broker that does not take them costs
    // nothing but the slot.
    if (now < nextDue || mq().want_write(m)) return;
    StateSample state;
    {
      const std::lock_guard lock(s.mutex);
      waiting = !s.fresh;
      s.waitingForState = waiting;
      if (waiting) return;
      state = s.slot;
      s.fresh = false;
    }
    const std::string json = stateJson(state);
    mq().publish(m, nullptr, o.topics.state.c_str(), static_cast<int>(json.size()), json.data(), 0,
                 o.config.retain);
    // On the interval's beat while states keep coming; one interval on after a wait for one.
    const auto interval = std::chrono::duration_cast<Clock::duration>(o.config.interval);
    nextDue += interval;
    if (nextDue <= now) nextDue = now + interval;
  }

  // "offline" taken by the broker, then a clean disconnect, within the exit's wait.
  void shutDown() {
    s.connected = false;
    if (!up) return;
    const Clock::time_point deadline = Clock::now() + o.exitWait;
    const char* offline = "offline";
    mq().publish(m, &offlineMid, o.topics.availability.c_str(),
                 static_cast<int>(std::strlen(offline)), offline, 1, true);
    bool disconnecting = false;
    while (mq().socket(m) >= 0 && Clock::now() < deadline) {
      if (offlineTaken && !disconnecting) {
        mq().disconnect(m);
        disconnecting = true;
        continue;
      }
      pollfd fd{mq().socket(m), static_cast<short>(POLLIN | (mq().want_write(m) ? POLLOUT : 0)), 0};
      poll(&fd, 1, std::min(msUntil(deadline, Clock::now()), 100));
      mq().loop(m, 0, 1);
    }
  }

  MqttClient::Shared& s;
  const MqttClientOptions& o;
  mosquitto* m = nullptr;
  // The broker has accepted the connection.
  bool up = false;
  // The CONNACK's refusal of the connection under way.
  std::string refusal;
  // An outage has been said and not yet its end.
  bool outage = false;
  int failures = 0;
  Clock::time_point nextAttempt{};
  Clock::time_point nextDue{};
  // A state is due and none has been offered since.
  bool waiting = false;
  bool discoveryDue = false;
  std::string discovery;
  int offlineMid = -1;
  bool offlineTaken = false;
};

}  // namespace

MqttClient::MqttClient(MqttClientOptions options, StatusListener listener)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->options = std::move(options);
  m_shared->listener = std::move(listener);
  m_shared->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_shared->wakeFd < 0) m_shared->wakeError = errno;
}

MqttClient::~MqttClient() {
  if (m_started) {
    {
      const std::lock_guard lock(m_shared->mutex);
      m_shared->stop = true;
    }
    m_shared->wake();
    std::unique_lock lock(m_shared->doneMutex);
    m_shared->doneChanged.wait_for(lock, m_shared->options.exitWait + milliseconds(500),
                                   [&] { return m_shared->done; });
  }
  const std::lock_guard lock(m_shared->listenerMutex);
  m_shared->listenerGone = true;
}

std::string missingMqttLibrary() {
  if (mosquittoApi() != nullptr) return {};
  return missingLibraryMessage("--mqtt", "libmosquitto.so.1", "libmosquitto1");
}

bool MqttClient::start(std::string* error) {
  if (std::string missing = missingMqttLibrary(); !missing.empty()) {
    if (error) *error = std::move(missing);
    return false;
  }
  if (m_shared->wakeFd < 0) {
    if (error) *error = std::system_category().message(m_shared->wakeError);
    return false;
  }
  try {
    std::thread([shared = m_shared] {
      try {
        Session(*shared).run();
      } catch (const std::exception& e) {
        shared->say({false, true, std::string("MQTT: ") + e.what()});
      }
      const std::lock_guard lock(shared->doneMutex);
      shared->done = true;
      shared->doneChanged.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    if (error) *error = e.what();
    return false;
  }
  m_started = true;
  return true;
}

void MqttClient::offerState(const StateSample& state) {
  bool wake;
  {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->slot = state;
    m_shared->fresh = true;
    wake = std::exchange(m_shared->waitingForState, false);
  }
  if (wake) m_shared->wake();
}

void MqttClient::setDiscovery(std::string payload) {
  {
    const std::lock_guard lock(m_shared->mutex);
    if (payload == m_shared->discovery) return;
    m_shared->discovery = std::move(payload);
    m_shared->discoveryChanged = true;
  }
  m_shared->wake();
}

bool MqttClient::connected() const { return m_shared->connected; }

std::shared_ptr<const std::atomic<bool>> MqttClient::connectedFlag() const {
  return {m_shared, &m_shared->connected};
}
