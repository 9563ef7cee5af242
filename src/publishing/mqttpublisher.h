#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/tick.h"
#include "publishing/discovery.h"
#include "publishing/mqttclient.h"
#include "publishing/mqttstate.h"

// The MQTT publisher as the program runs it (--mqtt): a listener of the poll ticks and of the
// settings applied, which hands the client a state after each tick (and one without readings
// when polling stops) and the discovery payload whenever the names change. On the windows'
// thread it only copies a tick's figures; what the client says of its connection comes back to
// that thread through `post`.
class MqttPublisher {
 public:
  struct Hooks {
    // Runs a function on the windows' thread, after the handler under way.
    std::function<void(std::function<void()>)> post;
    // The broker cannot be reached (true) or can again: what the caption says.
    std::function<void(bool)> showUnreachable;
    // A line for standard error, why it cannot or that it can again.
    std::function<void(const std::string&)> say;
  };

  MqttPublisher(MqttClientOptions options, DiscoveryDevice device, Hooks hooks);
  // "offline", then the client stops: see ~MqttClient.
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Starts the client's thread; false with the reason when it cannot run.
  bool start(std::string* error);
  // After every poll tick.
  void tick(const TickRecord& tick);
  // After cfg.ini is read and after every Apply: the names the entities take, and the poll
  // interval (0 or less: stopped).
  void settingsApplied(const DiscoveryNames& names, int32_t pollInterval);
  // The broker has the connection: kalorix_mqtt_connected. Any thread.
  bool connected() const { return m_client.connected(); }
  // The same for a reader that may outlive the publisher.
  std::shared_ptr<const std::atomic<bool>> connectedFlag() const {
    return m_client.connectedFlag();
  }

 private:
  void statusArrived(const MqttClient::Status& status);

  DiscoveryDevice m_device;
  MqttTopics m_topics;
  Hooks m_hooks;
  StateTracker m_tracker;
  std::optional<DiscoveryNames> m_names;
  bool m_unreachable = false;
  // Gone with the publisher: a status posted before it went is then dropped.
  std::shared_ptr<MqttPublisher*> m_self;
  // Last, so it goes first: its thread says nothing once the rest is being taken down.
  MqttClient m_client;
};
