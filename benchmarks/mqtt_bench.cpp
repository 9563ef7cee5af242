// MQTT benchmark: the real windows (offscreen unless a platform is given) with an SDL virtual
// joystick whose axes move on every tick, polled every 1 ms, in turns without the publisher and
// with it: its broker (mosquitto from the build's tools/, on a loopback address of its own)
// running, with the default interval of 1 s and with a state on every tick; the broker stopped;
// the broker stopped and started again halfway through the turn. Reports ticks per second and
// the process CPU time per second of wall time of each turn (the client's thread included), and
// the states the broker passed on.
//
//   mqtt_bench [--seconds S] [--rounds N]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/windowset.h"
#include "bench_support.h"
#include "platform/sdl_joystick.h"
#include "publishing/broker.h"
#include "publishing/mqttpublisher.h"
#include "ui/support/ktimer.h"
#include "ui/windows/mainwindow.h"

namespace {

std::unique_ptr<MqttPublisher> publisher(const TestBroker& broker, double interval) {
  MqttClientOptions o;
  o.broker = std::get<MqttUrl>(parseMqttUrl(broker.url()));
  o.config.interval = std::chrono::duration<double>(interval);
  o.topics = MqttTopics("kalorix", interval < 1 ? "bench-every-tick" : "bench");
  o.clientId = "kalorix-" + o.topics.state;
  // Quicker than the program's 1 s first retry, so the broker's return falls in the turn.
  o.firstRetry = std::chrono::milliseconds(200);
  o.longestRetry = std::chrono::milliseconds(400);
  MqttPublisher::Hooks hooks;
  hooks.post = [](std::function<void()>) {};
  return std::make_unique<MqttPublisher>(o, DiscoveryDevice{"bench", "0"}, hooks);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  if (!TestBroker::available()) {
    std::fprintf(stderr, "no %s: scripts/test fetches it\n", TestBroker::binary().c_str());
    return 1;
  }
  chooseBenchPlatform();
  QApplication app(argc, argv);
  setUpLikeTheProgram();

  VirtualStick stick;
  if (!stick.plug()) return 1;
  const std::filesystem::path dir = benchFolder("kalorix-mqtt-bench");
  const std::filesystem::path cfg = dir / "cfg.ini";
  writeCfg(cfg, 1, 100, true);

  TestBroker broker;
  if (!broker.start()) return 1;
  TestSubscriber states(broker, "kalorix/+/state");

  SdlJoystick sdl;
  MovingJoystick joystick(sdl, stick);
  RecordingSounds sounds = silentSounds();
  auto* windows = new WindowSet(joystick, sounds, cfg);
  windows->makeOthers();
  Ttgp* tgp = windows->windows().main;
  tgp->show();
  tgp->Button1Click();  // the chart window open and drawing, as in app_bench

  // One listener for the whole run, so every turn pays for the same list: it hands the tick to
  // the publisher of the turn, none in the turns without.
  const auto everySecond = publisher(broker, 1);
  const auto everyTick = publisher(broker, 0.001);
  for (MqttPublisher* p : {everySecond.get(), everyTick.get()})
    if (!p->start(nullptr)) return 1;
  MqttPublisher* active = nullptr;
  tgp->cycle().addTickListener([&active](const TickRecord& r) {
    if (active) active->tick(r);
  });

  long ticks = 0;
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] { ++ticks; });
  const auto measure = [&](const std::function<void()>& halfway = {}) {
    runFor(std::min(1.0, seconds / 5));  // settle
    ticks = 0;
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    if (halfway) {
      runFor(seconds / 2);
      halfway();
      runFor(seconds / 2);
    } else {
      runFor(seconds);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return Turn{ticks / wall, 100.0 * (cpuSeconds() - cpu0) / wall};
  };

  const char* names[] = {"off", "on, 1 s", "on, every tick", "on, broker stopped",
                         "on, broker back"};
  std::vector<double> tickRate[5], cpu[5];
  std::printf("%6s %20s %10s %10s %10s\n", "round", "publisher", "ticks/s", "CPU %", "states");
  for (int r = 1; r <= rounds; ++r) {
    for (int turn = 0; turn < 5; ++turn) {
      active = turn == 0 ? nullptr : turn == 2 ? everyTick.get() : everySecond.get();
      if (turn == 3) broker.stop();
      const size_t before = states.messages().size();
      const Turn t = turn == 4 ? measure([&] { broker.start(); }) : measure();
      std::printf("%6d %20s %10.1f %10.2f %10zu\n", r, names[turn], t.ticksPerSecond, t.cpuPercent,
                  states.messages().size() - before);
      std::fflush(stdout);
      tickRate[turn].push_back(t.ticksPerSecond);
      cpu[turn].push_back(t.cpuPercent);
    }
  }
  active = nullptr;
  const double off = median(tickRate[0]);
  std::printf("median ticks/s (against off) and CPU %%:\n");
  for (int turn = 0; turn < 5; ++turn)
    std::printf("%20s %10.1f (%+.2f %%) %8.2f\n", names[turn], median(tickRate[turn]),
                100.0 * (median(tickRate[turn]) - off) / off, median(cpu[turn]));
  delete windows;
  std::filesystem::remove_all(dir);
  return 0;
}
