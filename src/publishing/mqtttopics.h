#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The station's name: the instrument's own (the settings file of --config, see
// config/cfglocation.h), else `hostName`; "kalorix" when both are empty.
std::string stationName(const std::filesystem::path& config, std::string_view hostName);
// This machine's host name; empty when it has none.
std::string thisHostName();

// `name` as one topic level: each '+', '#', '/' and each byte the broker would refuse in a topic
// (not UTF-8, a control character, a non-character) becomes '_'.
std::string topicLevel(std::string_view name);
// `name` as Home Assistant takes a discovery id: letters, digits, '_' and '-' kept, every other
// byte as two lower-case hex digits ("печь" gives "d0bfd0b5d187d18c").
std::string discoveryId(std::string_view name);

// Where a station publishes.
struct MqttTopics {
  // PREFIX/STATION/availability: "online" retained once connected, "offline" as the last will.
  std::string availability;
  // PREFIX/STATION/state: one JSON object per interval.
  std::string state;
  // homeassistant/device/kalorix_ID/config: the device and its entities, retained.
  std::string discovery;
  // Home Assistant's birth and last will: "online" asks for discovery again.
  static constexpr std::string_view kHomeAssistantStatus = "homeassistant/status";

  MqttTopics(std::string_view prefix, std::string_view station);
};
