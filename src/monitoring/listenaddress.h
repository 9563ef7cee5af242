#pragma once

#include <sys/socket.h>

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An IPv4 or IPv6 address the endpoint listens on, read and written by the C library's numeric
// conversions (no name is ever looked up).
struct IpAddress {
  bool v6 = false;
  // Network order; an IPv4 address in the first four.
  std::array<uint8_t, 16> bytes{};
  // An IPv6 link-local address's interface (fe80::1%eth0); 0 for none.
  uint32_t scope = 0;

  // 127.0.0.1.
  static IpAddress loopback();
  // The address a numeric text names (an IPv6 one may carry its %interface); nothing for any
  // other text.
  static std::optional<IpAddress> parse(std::string_view text);
  // Its numeric text: 127.0.0.1, ::1, fe80::1%eth0.
  std::string text() const;
  // Fills `out` with it and `port` (a sockaddr_in or sockaddr_in6); its length.
  socklen_t toSockaddr(uint16_t port, sockaddr_storage& out) const;
};

// Where the monitoring endpoint listens.
struct ListenAddress {
  QString host;
  uint16_t port;
};

// [HOST:]PORT: HOST an IPv4 address or an IPv6 address in brackets (127.0.0.1 when left out),
// PORT 1..65535 in decimal. Nothing when the text is not such an address.
std::optional<ListenAddress> parseListenAddress(const QString& text);
