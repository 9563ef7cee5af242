#pragma once

#include <array>
#include <string>

#include "publishing/mqtttopics.h"

// What Home Assistant's entities are named after and which of them exist: the names the
// settings give the channels and the sensors' captions as shown, the channels whose sensor is
// watched and the alarms that wait or latch (acknowledgement states).
struct DiscoveryNames {
  std::array<std::string, 3> channel;
  std::array<std::string, 2> sensor;
  std::array<bool, 3> faultWatched{};
  std::array<bool, 5> acknowledged{};

  bool operator==(const DiscoveryNames&) const = default;
};

// The station as a Home Assistant device.
struct DiscoveryDevice {
  // The station's name, as the user gave it.
  std::string station;
  // The program's version.
  std::string version;
};

// The retained payload of MqttTopics::discovery: one device ("Kalorix STATION") whose
// components are the three temperatures (°C, measurement), the joystick's raw axes
// (diagnostic), the two sensors and the five alarms (problem) as binary sensors, and where set
// the sensor faults (problem, diagnostic) and the acknowledgement states; every value read out
// of the state topic's JSON, the station's availability topic shared by all. Unique ids are
// "kalorix_ID_" and the component's key, ID the station's discovery id: they stay as long as
// the station's name does.
std::string discoveryJson(const DiscoveryDevice& device, const MqttTopics& topics,
                          const DiscoveryNames& names);
