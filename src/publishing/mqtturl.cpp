/*
 * Reads a broker URL into its TLS flag, host and port, and writes one back as text. Parsing goes
 * from left to right: the scheme sets TLS and the default port, then comes a bracketed IPv6
 * address or a checked host name, then an optional port. The first part that does not fit ends it
 * with a message instead of a URL.
 */
#include "publishing/mqtturl.h"

#include <arpa/inet.h>

#include <charconv>

#include "measurement/text.h"

namespace {

const std::string kNeeded = " (нужен mqtt://узел[:порт] или mqtts://узел[:порт])";

std::string refused(std::string_view text) {
  return "Неправильный адрес для --mqtt: " + std::string(text) + kNeeded;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, which then simply compares unequal.
  return sameIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A host name as the resolver takes it: dot-separated labels of letters, digits and hyphens,
// none empty, none longer than 63 or starting or ending with a hyphen, 253 at most in all. A
// name of digits and dots only must be an IPv4 address ("300.1.1.1" is neither).
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  bool numeric = true;
  size_t label = 0;
  // Runs one step past the end so that the last label is checked like those before a dot.
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // The empty label is tested first, which keeps host[i - 1] from being read at i = 0. For
      // "ab-.c" the dot is at i = 3 with label = 3, so host[2] is the label's last character and
      // host[0] its first; the hyphen at host[2] refuses it.
      if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const char c = host[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !isDigit(c) && c != '-') return false;
    if (!isDigit(c)) numeric = false;
    ++label;
  }
  if (!numeric) return true;
  in_addr v4{};
  return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
}

}  // namespace

std::string MqttUrl::text() const {
  // Only an IPv6 address can hold a colon here, as validHost() lets none through.
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

std::variant<MqttUrl, std::string> parseMqttUrl(std::string_view text) {
  MqttUrl url;
  std::string_view rest;
  if (startsWithNoCase(text, "mqtts://")) {
    url.tls = true;
    rest = text.substr(8);
  } else if (startsWithNoCase(text, "mqtt://")) {
    rest = text.substr(7);
  } else {
    return refused(text);
  }
  url.port = url.tls ? 8883 : 1883;
  // Whatever is written before an '@' could be a password: it is not repeated.
  if (rest.find('@') != std::string_view::npos)
    return std::string(
        "В адресе --mqtt не пишут имя пользователя и пароль: они задаются в файле "
        "--mqtt-config (user=, password=)");

  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return refused(text);
    const std::string inside(rest.substr(1, close - 1));
    in6_addr v6{};
    if (inet_pton(AF_INET6, inside.c_str(), &v6) != 1) return refused(text);
    url.host = inside;
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return refused(text);
      port = rest.substr(1);
      if (port.empty()) return refused(text);
    }
  } else {
    const size_t colon = rest.find(':');
    // Without a colon the count is npos and the host is all of the rest.
    const std::string_view host = rest.substr(0, colon);
    if (!validHost(host)) return refused(text);
    url.host = std::string(host);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return refused(text);
    }
  }
  if (!port.empty()) {
    // Five digits are at most 99999, which fits an unsigned, so from_chars cannot overflow and the
    // range check below is enough. Leading zeros pass: "00080" is port 80.
    if (port.size() > 5) return refused(text);
    for (char c : port)
      if (!isDigit(c)) return refused(text);
    unsigned value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    if (value < 1 || value > 65535) return refused(text);
    url.port = static_cast<uint16_t>(value);
  }
  return url;
}
