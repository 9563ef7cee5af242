/*
 * Carries poll ticks and applied settings to the MQTT client, and the client's status reports
 * back. Each tick passes through the tracker and is offered as a state; the settings decide what
 * the tracker reports and, when the names change, give a new discovery payload.
 */
#include "publishing/mqttpublisher.h"

#include <utility>

// Members initialise in declared order: the topics are copied before the options are moved from,
// and m_self exists before the lambda takes its weak reference.
MqttPublisher::MqttPublisher(MqttClientOptions options, DiscoveryDevice device, Hooks hooks)
    : m_device(std::move(device)),
      m_topics(options.topics),
      m_hooks(std::move(hooks)),
      m_self(std::make_shared<MqttPublisher*>(this)),
      m_client(std::move(options),
               [this, self = std::weak_ptr<MqttPublisher*>(m_self)](const MqttClient::Status& s) {
                 // From the client's thread to the windows'.
                 m_hooks.post([self, s] {
                   if (const auto publisher = self.lock()) (*publisher)->statusArrived(s);
                 });
               }) {}

MqttPublisher::~MqttPublisher() = default;

bool MqttPublisher::start(std::string* error) { return m_client.start(error); }

void MqttPublisher::tick(const TickRecord& tick) {
  m_tracker.add(tick);
  m_client.offerState(m_tracker.sample(true, tick.time));
}

void MqttPublisher::settingsApplied(const DiscoveryNames& names, int32_t pollInterval) {
  m_tracker.watch(names.faultWatched);
  m_tracker.keepAlarms(names.acknowledged);
  // Nothing measured is current once polling stops, and no tick will say so.
  if (pollInterval <= 0)
    m_client.offerState(m_tracker.sample(false, std::chrono::system_clock::now()));
  // m_names starts empty, so the first call always sends discovery.
  if (m_names == names) return;
  m_names = names;
  m_client.setDiscovery(discoveryJson(m_device, m_topics, names));
}

void MqttPublisher::statusArrived(const MqttClient::Status& status) {
  if (!status.line.empty() && m_hooks.say) m_hooks.say(status.line);
  if (status.unreachable != m_unreachable) {
    m_unreachable = status.unreachable;
    if (m_hooks.showUnreachable) m_hooks.showUnreachable(m_unreachable);
  }
}
