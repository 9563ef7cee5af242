#include "publishing/mqtttopics.h"

#include <gtest/gtest.h>

namespace {

TEST(MqttTopics, StationIsTheInstrumentElseTheHost) {
  EXPECT_EQ(stationName("/lab/oven.ini", "labpc"), "oven");
  EXPECT_EQ(stationName("/lab/печь/cfg.ini", "labpc"), "печь");
  EXPECT_EQ(stationName({}, "labpc.example.org"), "labpc.example.org");
  EXPECT_EQ(stationName({}, ""), "kalorix");
}

TEST(MqttTopics, StationAsATopicLevel) {
  const struct {
    std::string name;
    const char* level;
  } rows[] = {
      {"oven", "oven"},
      {"печь 2", "печь 2"},
      {"a/b", "a_b"},
      {"a+b#c", "a_b_c"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there", "tab_here"},
      {"\xcf\xe5\xf7\xfc", "____"},  // cp1251, not UTF-8
      {"\xed\xa0\x80x", "___x"},     // a surrogate
      {"$SYS", "$SYS"},              // a $ matters only at a topic's start
  };
  for (const auto& r : rows) EXPECT_EQ(topicLevel(r.name), r.level) << r.name;
}

// Home Assistant takes [a-zA-Z0-9_-] in a discovery topic; names that differ keep differing.
TEST(MqttTopics, DiscoveryIds) {
  EXPECT_EQ(discoveryId("oven_2-a"), "oven_2-a");
  EXPECT_EQ(discoveryId("печь"), "d0bfd0b5d187d18c");
  EXPECT_EQ(discoveryId("lab.pc"), "lab2epc");
  EXPECT_NE(discoveryId("вода"), discoveryId("воды"));
}

TEST(MqttTopics, WhereAStationPublishes) {
  const MqttTopics t("lab/kalorix", "печь/2");
  EXPECT_EQ(t.availability, "lab/kalorix/печь_2/availability");
  EXPECT_EQ(t.state, "lab/kalorix/печь_2/state");
  EXPECT_EQ(t.discovery, "homeassistant/device/kalorix_d0bfd0b5d187d18c2f2/config");
}

}  // namespace
