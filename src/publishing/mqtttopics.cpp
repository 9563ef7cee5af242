/*
 * Builds the topics a station publishes under from its name. The name is encoded twice: as a topic
 * level that keeps what the broker accepts, and as plain ASCII for the discovery id.
 */
#include "publishing/mqtttopics.h"

#include <unistd.h>

#include "config/cfglocation.h"
#include "publishing/mosquittoapi.h"

std::string stationName(const std::filesystem::path& config, std::string_view hostName) {
  if (!config.empty()) return instrumentName(config);
  if (!hostName.empty()) return std::string(hostName);
  return "kalorix";
}

std::string thisHostName() {
  // The spare last byte stays zero, so a name cut to fit is still terminated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string topicLevel(std::string_view name) {
  const MosquittoApi* mq = mosquittoApi();
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    // Length by the lead byte: 0xD0 gives 2. A stray byte may get a wrong length, but validation
    // then fails and only that one byte is replaced.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The broker's own rules decide what a topic may hold, one character at a time.
    if (i + n <= name.size() && b != '+' && b != '#' && b != '/' && mq != nullptr &&
        mq->validate_utf8(name.data() + i, static_cast<int>(n)) == MOSQ_ERR_SUCCESS) {
      out.append(name.substr(i, n));
      i += n;
    } else {
      out += '_';
      ++i;
    }
  }
  return out;
}

std::string discoveryId(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (kept) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

MqttTopics::MqttTopics(std::string_view prefix, std::string_view station) {
  // The prefix goes in as given. Station "Lab 1" under "kalorix" gives "kalorix/Lab 1/state" and
  // the id "kalorix_Lab201", a space being hex 20.
  const std::string base = std::string(prefix) + "/" + topicLevel(station) + "/";
  availability = base + "availability";
  state = base + "state";
  discovery = "homeassistant/device/kalorix_" + discoveryId(station) + "/config";
}
