#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "publishing/mqttconfig.h"
#include "publishing/mqttstate.h"
#include "publishing/mqtttopics.h"
#include "publishing/mqtturl.h"

// Opens libmosquitto: empty, or a Russian message saying that --mqtt needs it and naming its
// Debian package.
std::string missingMqttLibrary();

// What the client connects with.
struct MqttClientOptions {
  MqttUrl broker;
  MqttConfig config;
  MqttTopics topics{"kalorix", "kalorix"};
  // The same for every run of a station, so that a new connection takes over one the broker
  // still holds for a run that died (its last will comes before the new "online").
  std::string clientId;
  // The broker sends the last will once it has heard nothing for 1.5 times this.
  int keepAliveSeconds = 10;
  // Waits before a new connection: the first, doubled after each failure up to the longest,
  // back to the first once connected.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{30000};
  // How long the program's exit waits for "offline" to be taken by the broker.
  std::chrono::milliseconds exitWait{1500};
};

// An MQTT client on a thread of its own, driven by libmosquitto: it connects (and reconnects
// with backoff, whatever went wrong: a broker down, slow, refusing, a name not found, TLS),
// publishes "online" retained once connected with "offline" as its retained last will,
// republishes the discovery payload on every connection, whenever Home Assistant says
// "online" and whenever it changes, and publishes the newest state at most once per interval.
// Nothing it does waits on its caller's thread: a state is handed over in a single slot, the
// newest winning, and a state goes to the library only once the last one has left, so memory
// stays flat whatever the broker does.
class MqttClient {
 public:
  // What the client says of its connection, from its own thread.
  struct Status {
    // A session is up: the broker accepted the connection.
    bool connected = false;
    // The last attempt failed or the connection was lost, until the broker accepts one again.
    bool unreachable = false;
    // A line for standard error: why the broker cannot be reached, said once for each outage,
    // or that it can be again. Empty when there is nothing to say.
    std::string line;
  };
  using StatusListener = std::function<void(const Status&)>;

  MqttClient(MqttClientOptions options, StatusListener listener);
  // Publishes "offline" and disconnects, waiting at most about options.exitWait for it; a thread
  // held up longer (in a connection attempt to a host that does not answer) is left to end
  // with the process.
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Starts the client's thread. False, with the reason in `error`, when it cannot run.
  bool start(std::string* error);
  // The state to publish when the next one is due: it replaces one not yet published. Any
  // thread; takes a lock for a copy, and wakes the client only when it waits for a state.
  void offerState(const StateSample& state);
  // The discovery payload, published now when connected and on every connection. Any thread.
  void setDiscovery(std::string payload);
  // The broker has accepted the connection and it is up.
  bool connected() const;
  // The same, for a reader that may outlive the client (it then reads false). Any thread.
  std::shared_ptr<const std::atomic<bool>> connectedFlag() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
  bool m_started = false;
};
