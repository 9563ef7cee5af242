/*
 * Converts listen addresses between text, raw bytes and socket structures, and checks a host and
 * port given as one text. parseListenAddress splits the text, then sends an explicit host through
 * parse and back through text(), so different spellings of one address come out alike. text()
 * itself builds on toSockaddr, which leaves the family choice to the v6 flag that parse sets. Bad
 * input yields an empty result.
 */
#include "monitoring/listenaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

IpAddress IpAddress::loopback() {
  IpAddress a;
  a.bytes[0] = 127;
  a.bytes[3] = 1;
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // The copy supplies the terminator getaddrinfo needs; an embedded NUL would end the text early
  // and let trailing characters pass unnoticed.
  const std::string host(text);
  if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  IpAddress a;
  if (found->ai_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(a.bytes.data(), &in->sin_addr, 4);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    a.v6 = true;
    std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    a.scope = in6->sin6_scope_id;
  }
  freeaddrinfo(found);
  return a;
}

socklen_t IpAddress::toSockaddr(uint16_t port, sockaddr_storage& out) const {
  // Zeroing first leaves fields not set below, such as the IPv6 flow label, at 0.
  out = {};
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, bytes.data(), 16);
    in6->sin6_scope_id = scope;
    return sizeof *in6;
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&out);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  std::memcpy(&in->sin_addr, bytes.data(), 4);
  return sizeof *in;
}

std::string IpAddress::text() const {
  sockaddr_storage storage;
  const socklen_t length = toSockaddr(0, storage);
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return {};
  return host;
}

// [HOST:]PORT: HOST an IPv4 address or an IPv6 address in brackets (127.0.0.1 when left out),
// PORT 1..65535 in decimal.
std::optional<ListenAddress> parseListenAddress(const QString& text) {
  QString host = QStringLiteral("127.0.0.1");
  QString port = text;
  // The last colon splits "[::1]:9100" into "[::1]" and "9100"; a bare "::1" leaves host ":",
  // which is refused below.
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    host = text.left(colon);
    port = text.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
      host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
      return std::nullopt;  // an IPv6 address needs its brackets
    // An empty host, as in ":9100", fails here instead of getting the default.
    const std::optional<IpAddress> address = IpAddress::parse(host.toStdString());
    if (!address) return std::nullopt;
    host = QString::fromStdString(address->text());
  }
  // Five digits at most, so toInt cannot overflow; "00080" still reads as 80.
  if (port.isEmpty() || port.size() > 5) return std::nullopt;
  // Refuses signs and spaces, which toInt would accept.
  for (QChar c : port)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  const int number = port.toInt();
  if (number < 1 || number > 65535) return std::nullopt;
  return ListenAddress{host, static_cast<uint16_t>(number)};
}
