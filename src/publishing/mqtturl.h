#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// The broker of --mqtt: mqtt://HOST[:PORT] (1883 when left out) or mqtts://HOST[:PORT] (TLS,
// 8883). HOST is a host name, an IPv4 address or an IPv6 address in brackets; nothing may
// follow the port.
struct MqttUrl {
  bool tls = false;
  // As it goes to the resolver: an IPv6 address without its brackets.
  std::string host;
  uint16_t port = 0;

  // "mqtt://host:1883", "mqtts://[::1]:8883": how messages name the broker.
  std::string text() const;
};

// `text` read as a broker's URL, or the reason it is refused: a line for standard error that
// never repeats a user name or password written into the URL.
std::variant<MqttUrl, std::string> parseMqttUrl(std::string_view text);
