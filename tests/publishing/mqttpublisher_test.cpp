#include "publishing/mqttpublisher.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "broker.h"
#include "measurement/joystick.h"
#include "python_json.h"

namespace {

using namespace std::chrono_literals;

class MqttPublisherTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!TestBroker::available()) GTEST_SKIP() << "no mosquitto in the build's tools/";
  }

  std::unique_ptr<MqttPublisher> make(double interval = 0.05) {
    MqttClientOptions o;
    o.broker = std::get<MqttUrl>(parseMqttUrl(broker.url()));
    o.topics = topics;
    o.clientId = "kalorix-test";
    o.config.interval = std::chrono::duration<double>(interval);
    o.firstRetry = 100ms;
    o.longestRetry = 200ms;
    MqttPublisher::Hooks hooks;
    // The windows' thread is the test's: what is posted runs when the test runs it.
    hooks.post = [this](std::function<void()> f) {
      const std::lock_guard lock(mutex);
      posted.push_back(std::move(f));
    };
    hooks.showUnreachable = [this](bool u) { shown.push_back(u ? "нет связи" : "связь есть"); };
    hooks.say = [this](const std::string& line) { shown.push_back(line); };
    return std::make_unique<MqttPublisher>(o, DiscoveryDevice{"bench", "1"}, hooks);
  }

  // Runs what was posted, as the event loop would.
  void runPosted() {
    std::deque<std::function<void()>> now;
    {
      const std::lock_guard lock(mutex);
      now.swap(posted);
    }
    for (auto& f : now) f();
  }

  static TickRecord tick(double tx, uint32_t code = JOYERR_NOERROR) {
    TickRecord r;
    r.time = std::chrono::system_clock::now();
    r.code = code;
    r.joy = {1, 2, 3, 0};
    r.converted = {code == JOYERR_NOERROR, false, false};
    r.t = {tx, 0, 0};
    r.completed = code == JOYERR_NOERROR;
    return r;
  }

  static DiscoveryNames names(const char* x) {
    DiscoveryNames n;
    n.channel = {x, "печь", "воздух"};
    n.sensor = {"дверь", "окно"};
    return n;
  }

  TestBroker broker;
  const MqttTopics topics{"kalorix", "bench"};
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> shown;
};

std::string last(const std::vector<TestSubscriber::Message>& messages, const std::string& topic) {
  const auto on = TestSubscriber::on(messages, topic);
  return on.empty() ? "" : on.back().payload;
}

TEST_F(MqttPublisherTest, TicksBecomeStatesAndNamesBecomeDiscovery) {
  ASSERT_TRUE(broker.start());
  TestSubscriber sub(broker, "#");
  auto publisher = make();
  publisher->settingsApplied(names("вода"), 100);
  ASSERT_TRUE(publisher->start(nullptr));
  ASSERT_TRUE(sub.waitFor([&](const auto& m) { return !sub.on(m, topics.discovery).empty(); }));
  EXPECT_EQ(pythonJson(sub.on(topics.discovery).back().payload, "d['components']['t_x']['name']"),
            "вода");

  // Waits for a state whose JSON holds `part`.
  const auto stateWith = [&](const std::string& part) {
    return sub.waitFor(
        [&](const auto& m) { return last(m, topics.state).find(part) != std::string::npos; });
  };
  publisher->tick(tick(21.5));
  ASSERT_TRUE(stateWith("\"temperature\":{\"x\":21.5}"));
  publisher->tick(tick(22.25));
  ASSERT_TRUE(stateWith("\"temperature\":{\"x\":22.25}"));
  EXPECT_EQ(pythonJson(sub.on(topics.state).back().payload, "d['temperature'], d['axis']"),
            "{'x': 22.25} {'x': 1, 'y': 2, 'z': 3}");
  // The joystick pulled out: no temperature.
  publisher->tick(tick(22.25, JOYERR_UNPLUGGED));
  ASSERT_TRUE(stateWith("\"temperature\":{}"));
  publisher->tick(tick(23));
  ASSERT_TRUE(stateWith("\"temperature\":{\"x\":23}"));
  // Polling stopped by an Apply: a state without readings, although no tick comes.
  publisher->settingsApplied(names("вода"), 0);
  ASSERT_TRUE(stateWith("\"temperature\":{},\"axis\":{}"));

  // The same names again publish nothing; a new one republishes the device.
  const size_t discoveries = sub.on(topics.discovery).size();
  publisher->settingsApplied(names("вода"), 100);
  publisher->settingsApplied(names("масло"), 100);
  ASSERT_TRUE(
      sub.waitFor([&](const auto& m) { return sub.on(m, topics.discovery).size() > discoveries; }));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(sub.on(topics.discovery).size(), discoveries + 1);
  EXPECT_EQ(pythonJson(sub.on(topics.discovery).back().payload, "d['components']['t_x']['name']"),
            "масло");
}

// What the client says reaches the windows' thread: the caption's words and standard error's
// line, each once.
TEST_F(MqttPublisherTest, TheOutageGoesToTheCaptionAndStandardError) {
  auto publisher = make();
  ASSERT_TRUE(publisher->start(nullptr));
  std::this_thread::sleep_for(700ms);
  runPosted();
  EXPECT_EQ(shown, (std::vector<std::string>{"MQTT: нет связи с " + broker.url() +
                                                 ": Connection refused; Kalorix пробует снова",
                                             "нет связи"}));
  shown.clear();
  ASSERT_TRUE(broker.start());
  for (int i = 0; i < 100 && !publisher->connected(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(publisher->connected());
  runPosted();
  EXPECT_EQ(shown,
            (std::vector<std::string>{"MQTT: связь с " + broker.url() + " есть", "связь есть"}));
  // A status posted before the publisher went is dropped, not run on what is gone.
  broker.stop();
  std::this_thread::sleep_for(300ms);
  publisher.reset();
  shown.clear();
  runPosted();
  EXPECT_TRUE(shown.empty());
}

}  // namespace
