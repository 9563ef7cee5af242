#include "app/services.h"

#include <QMetaObject>

#include "app/cmdline.h"
#include "base/guard.h"
#include "measurement/text.h"
#include "publishing/mqttpublisher.h"
#include "recording/recorder.h"
#include "ui/windows/mainwindow.h"

void attachRecorder(Recorder& recorder, Ttgp& main) {
  recorder.attach(main.cycle(), main);
  // A recording started before the windows may be under way already.
  main.caption().setRecording(recorder.recording());
  main.caption().setRecordingPaused(recorder.paused());
  QObject::connect(&recorder, &Recorder::recordingChanged, &main, [&main](bool recording) {
    guarded([&] { main.caption().setRecording(recording); });
  });
  QObject::connect(&recorder, &Recorder::pausedChanged, &main, [&main](bool paused) {
    guarded([&] { main.caption().setRecordingPaused(paused); });
  });
  QObject::connect(&main, &QObject::destroyed, &recorder, [&recorder] { recorder.detach(); });
}

std::shared_ptr<MqttPublisher> startPublisher(const CommandLine& options, Ttgp& main,
                                              std::function<void(const std::string&)> say,
                                              std::string* failure) {
  const std::string station = stationName(options.config, thisHostName());
  MqttClientOptions client;
  client.broker = *options.mqtt;
  client.config = options.mqttConfig;
  client.topics = MqttTopics(options.mqttConfig.prefix, station);
  client.clientId = "kalorix-" + discoveryId(station);
  MqttPublisher::Hooks hooks;
  // Queued on the window: what is posted after it has gone is dropped.
  hooks.post = [&main](std::function<void()> f) {
    QMetaObject::invokeMethod(
        &main, [f = std::move(f)] { guarded(f); }, Qt::QueuedConnection);
  };
  hooks.showUnreachable = [&main](bool unreachable) {
    main.caption().setMqttUnreachable(unreachable);
  };
  hooks.say = std::move(say);
  auto publisher = std::make_shared<MqttPublisher>(
      std::move(client), DiscoveryDevice{station, KALORIX_VERSION}, std::move(hooks));
  if (!publisher->start(failure)) return nullptr;
  const std::weak_ptr<MqttPublisher> follow = publisher;
  main.cycle().addSettingsListener([follow](const AppliedSettings& s) {
    const auto p = follow.lock();
    if (!p) return;
    DiscoveryNames names;
    names.channel = s.channelName;
    for (int i = 0; i < 2; ++i) names.sensor[i] = withoutMnemonics(s.sensorName[i]);
    for (int i = 0; i < 3; ++i) names.faultWatched[i] = s.sensors.watched(i);
    for (int i = 0; i < 5; ++i) names.acknowledged[i] = s.sensors.alarm[i].kept();
    p->settingsApplied(names, s.pollInterval);
  });
  main.cycle().addTickListener([follow](const TickRecord& tick) {
    if (const auto p = follow.lock()) p->tick(tick);
  });
  return publisher;
}
