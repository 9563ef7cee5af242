#include "publishing/mqttclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "broker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class MqttClientTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!TestBroker::available()) GTEST_SKIP() << "no mosquitto in the build's tools/";
  }

  MqttClientOptions options(double interval = 1) {
    MqttClientOptions o;
    o.broker = std::get<MqttUrl>(parseMqttUrl(broker.url()));
    o.topics = MqttTopics("kalorix", "bench");
    o.clientId = "kalorix-test";
    o.config.interval = std::chrono::duration<double>(interval);
    o.firstRetry = 100ms;
    o.longestRetry = 200ms;
    return o;
  }

  MqttClient::StatusListener recorder() {
    return [this](const MqttClient::Status& s) {
      const std::lock_guard lock(mutex);
      statuses.push_back(s);
    };
  }

  std::vector<MqttClient::Status> said() {
    const std::lock_guard lock(mutex);
    return statuses;
  }

  TestBroker broker;
  std::mutex mutex;
  std::vector<MqttClient::Status> statuses;
};

StateSample stateWith(double tx) {
  StateSample s;
  s.time = std::chrono::system_clock::now();
  s.temperature[0] = tx;
  return s;
}

// States offered faster than the interval: each publication is the newest one, none queues.
TEST_F(MqttClientTest, TheNewestStateAtEachInterval) {
  ASSERT_TRUE(broker.start());
  TestSubscriber sub(broker, "#");
  const MqttClientOptions o = options(0.3);
  auto client = std::make_unique<MqttClient>(o, recorder());
  client->setDiscovery("{\"d\":1}");
  ASSERT_TRUE(client->start(nullptr));
  ASSERT_TRUE(sub.waitFor([&](const auto& m) {
    return !sub.on(m, o.topics.availability).empty() && !sub.on(m, o.topics.discovery).empty();
  }));
  EXPECT_EQ(sub.on(o.topics.availability).front().payload, "online");
  EXPECT_EQ(sub.on(o.topics.discovery).front().payload, "{\"d\":1}");
  EXPECT_TRUE(client->connected());

  for (int i = 1; i <= 200; ++i) client->offerState(stateWith(i));
  ASSERT_TRUE(sub.waitFor([&](const auto& m) {
    const auto states = sub.on(m, o.topics.state);
    return !states.empty() && states.back().payload.find("\"x\":200}") != std::string::npos;
  }));
  // At most the first state and the newest: the others were replaced in the slot.
  EXPECT_LE(sub.on(o.topics.state).size(), 2u);

  // A while without states (polling slower than the interval), then states offered on every
  // 10 ms tick for 1.5 s: one each 0.3 s again.
  std::this_thread::sleep_for(1s);
  const size_t before = sub.on(o.topics.state).size();
  for (int i = 0; i < 150; ++i) {
    client->offerState(stateWith(1000 + i));
    std::this_thread::sleep_for(10ms);
  }
  const size_t published = sub.on(o.topics.state).size() - before;
  EXPECT_GE(published, 4u);
  EXPECT_LE(published, 6u);

  const auto exit = Clock::now();
  client.reset();
  EXPECT_LT(Clock::now() - exit, o.exitWait + 500ms);
  ASSERT_TRUE(sub.waitFor(
      [&](const auto& m) { return sub.on(m, o.topics.availability).back().payload == "offline"; }));
  // Connected at once: nothing to say.
  ASSERT_FALSE(said().empty());
  EXPECT_TRUE(said().front().connected);
  EXPECT_EQ(said().front().line, "");
}

// States on every 1 ms tick and an interval of 1 ms: about one for each, never a wait of a
// loop's round (a second) for one that is due.
TEST_F(MqttClientTest, ShortIntervalsKeepTheirPace) {
  ASSERT_TRUE(broker.start());
  TestSubscriber sub(broker, "kalorix/bench/state");
  const MqttClientOptions o = options(0.001);
  MqttClient client(o, recorder());
  ASSERT_TRUE(client.start(nullptr));
  for (int i = 0; i < 100 && !client.connected(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(client.connected());
  for (int i = 1; i <= 1000; ++i) {
    client.offerState(stateWith(i));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(sub.waitFor([](const auto& m) {
    return !m.empty() && m.back().payload.find("\"x\":1000}") != std::string::npos;
  }));
  // Nearly one for each; not even half if due ones waited.
  EXPECT_GE(sub.messages().size(), 500u);
}

// A broker that is not there is said once, however often it is tried, and its return once.
TEST_F(MqttClientTest, AnOutageIsSaidOnce) {
  MqttClient client(options(), recorder());
  ASSERT_TRUE(client.start(nullptr));
  std::this_thread::sleep_for(1500ms);  // several tries at 100..200 ms
  ASSERT_EQ(said().size(), 1u);
  EXPECT_FALSE(said()[0].connected);
  EXPECT_TRUE(said()[0].unreachable);
  EXPECT_EQ(said()[0].line,
            "MQTT: нет связи с " + broker.url() + ": Connection refused; Kalorix пробует снова");

  ASSERT_TRUE(broker.start());
  for (int i = 0; i < 100 && !client.connected(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(said().size(), 2u);
  EXPECT_TRUE(said()[1].connected);
  EXPECT_FALSE(said()[1].unreachable);
  EXPECT_EQ(said()[1].line, "MQTT: связь с " + broker.url() + " есть");
}

}  // namespace
