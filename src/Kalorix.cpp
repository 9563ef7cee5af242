// Kalorix turns joystick 1 into a three-channel thermometer with two sensor inputs.
//
// How it works: the entry sets the application up (src/app/startup.cpp: the title, the error
// report that guarded() hands escaped errors to, the font, the decimal separator) and makes the
// window set (src/app/windowset.cpp), which creates the seven windows in a fixed order (main,
// settings, chart, joystick error, About, then the calibration assistant and «Датчики и
// тревоги»; src/ui/windows/), hands each what it uses and wires what one tells another; the main
// window's creation handler reads cfg.ini into the settings record Tcfg (src/config), how the
// sensors are watched ([sensors]) and the calibrations' scales into the poll cycle, and
// announces the settings in force.
// Then one event loop on one thread delivers everything:
// - A poll tick of Ttgp.Timer1 (every zader ms) is a tick of the poll cycle PollCycle
//   (src/measurement/pollcycle.cpp), which the main window owns and drives. The cycle begins the
//   tick's record; Ttgp runs the tick's steps under guardedTick, Ttgp::Timer1Timer handing them
//   to the cycle: pollTick (src/measurement/poll.cpp) with the joystick driver, the sounds and
//   Ttgp as its PollView reads the driver, converts the three axes into tx, ty, tz and writes
//   gauges, value texts, raw readings and the joystick error window through the view (the
//   settings and joystick error windows by their own setters); the alarms the cycle keeps
//   (src/measurement/alarmstate.cpp: alarmcheck's conditions, with each alarm's delay, deadband
//   and latch from [sensors], exactly alarmcheck with none set) then request sounds and colour
//   what is in alarm. Both write what they decided into the record. A floating-point
//   fault ends the steps and reaches the error report through guardedTick. With [sensors], each
//   watched channel's reading goes to its sensor fault detector (src/measurement/sensorfault.cpp)
//   in the cycle's state: a fault of its formula is the sensor's, not the tick's, and a faulted
//   channel shows «----» and raises its alarm instead of its limits'.
// - The cycle then finishes the record, as far as the tick got (what it did not decide stays as
//   the last tick left it, in the state the cycle keeps per channel and sensor), and hands it to
//   its tick listeners (PollCycle::addTickListener, the TickSource of
//   src/measurement/ticksource.h), each under guarded():
//   - recording (--record or the main menu, src/recording/recorder.cpp) copies the tick's
//     record into a buffer; its writer thread turns it into CSV lines and writes the file;
//   - metrics (--metrics, src/monitoring/metricsserver.cpp) publishes a copy of what a scrape
//     reports; the endpoint serves its clients from it on a thread of its own;
//   - publishing (--mqtt, src/publishing/mqttpublisher.cpp) copies the state the page would show
//   into a single slot; its client's thread (mqttclient.cpp, libmosquitto) publishes the newest
//   one each interval, and Home Assistant's discovery whenever the names change;
//   - the calibration assistant (src/ui/windows/calibrationwindow.cpp) shows the live reading of
//     its channel and sums it into the point being captured; its fit (src/measurement/
//     calibration.h) runs when a point, the formula or the range changes, never per tick.
// - «Квитировать тревоги» in the main menu acknowledges the cycle's alarms: what it changes is
//   shown at once, the sound playing stops, and the next tick's record carries its time.
// - A chart tick of Tgraf.Timer1 (every zader_fx ms) records tx, ty, tz and redraws the chart.
// - cfg.ini: the file of --config, or where the build's layout puts it (KALORIX_LAYOUT: beside
//   the executable, or the user's own; src/config/cfglocation.h), chosen before any window.
// - Apply in the settings window parses the entries into Tcfg in order up to the first bad one,
//   sets both timers and the channel names, saves cfg.ini through Ttgp as its CfgHost
//   (src/config/cfgsave.cpp), with the assistant's transferred points in their [calibration_x]
//   sections in the same save, and moves the limit markers (limitmarks). Its applied() signal
//   then has Ttgp announce the settings in force (AppliedSettings: names, limits, intervals)
//   through the cycle to the settings listeners: the recorder names the next header with them,
//   the endpoint's page follows at once, polling or not; the publisher's discovery takes the
//   new names; the assistant refits.
// The services sit below the windows: the wiring hands them the cycle as their TickSource and
// the main window as the Notifier they tell the user through (src/base/notifier.h,
// src/app/services.cpp); the caption says "запись" following Recorder::recordingChanged, and
// "MQTT: нет связи" while the publisher's broker cannot be reached.
// Every handler runs inside guarded() (src/base/guard.h), so no exception crosses the event
// loop. SIGTERM, SIGINT and SIGHUP end the loop (src/app/endsignals.cpp), so that the program
// ends as when its main window is closed.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "app/cmdline.h"
#include "app/endsignals.h"
#include "app/mainmenu.h"
#include "app/services.h"
#include "app/startup.h"
#include "app/translations.h"
#include "app/windowidentity.h"
#include "app/windowset.h"
#include "base/instancelock.h"
#include "base/writeall.h"
#include "config/cfglocation.h"
#include "monitoring/metricsserver.h"
#include "monitoring/webaccess.h"
#include "platform/canberra_sound.h"
#include "platform/sdl_joystick.h"
#include "platform/separator.h"
#include "platform/silence.h"
#include "publishing/mqttpublisher.h"
#include "recording/recorder.h"
#include "ui/dialogs/message.h"
#include "ui/support/title.h"
#include "ui/windows/mainwindow.h"

#ifndef KALORIX_LAYOUT_SYSTEM
#define KALORIX_LAYOUT_SYSTEM 0
#endif

namespace {

// Where cfg.ini is without --config, as the build chose it.
constexpr CfgLayout kLayout = KALORIX_LAYOUT_SYSTEM ? CfgLayout::System : CfgLayout::Folder;

void print(std::FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fflush(stream);
}

// One line per device: index, GUID, name and event node, separated by tabs.
int listJoysticks() {
  SdlJoystick sdl;
  const auto devices = sdl.devices();
  if (!devices) {
    print(stderr, QStringLiteral("Драйвер джойстика не установлен\n"));
    return 1;
  }
  for (const JoystickListing& d : *devices)
    print(stdout, QString::number(d.index) + QLatin1Char('\t') + QString::fromStdString(d.guid) +
                      QLatin1Char('\t') + QString::fromStdString(d.name) + QLatin1Char('\t') +
                      QString::fromStdString(d.path) + QLatin1Char('\n'));
  return 0;
}

// Writes `text` to standard error from a thread of its own, for what is said while the event
// loop runs: a terminal held with Ctrl+S (or a full pipe) would otherwise stop the poll. One
// thread at a time writes, so the lines come in the order said.
void printAside(const QString& text) {
  // Never destroyed: the writer may still be held by the terminal when the program ends.
  static auto* const mutex = new std::mutex;
  static auto* const queue = new std::deque<QByteArray>;
  static bool writing = false;
  const std::lock_guard<std::mutex> lock(*mutex);
  queue->push_back(text.toUtf8());
  if (writing) return;
  writing = true;
  std::thread([] {
    for (;;) {
      QByteArray bytes;
      {
        const std::lock_guard<std::mutex> lock(*mutex);
        if (queue->empty()) {
          writing = false;
          return;
        }
        bytes = std::move(queue->front());
        queue->pop_front();
      }
      writeAll(STDERR_FILENO,
               std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
  }).detach();
}

// A display, or a platform of the user's choice, in the environment or in Qt's own options
// (which the application object takes out of `arguments`).
bool displayGiven(const QStringList& arguments) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
      !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    return true;
  for (const QString& a : arguments.mid(1))
    for (const char* qtOption : {"-platform", "--platform", "-display", "--display"})
      if (a == QLatin1String(qtOption)) return true;
  return false;
}

// A platform that draws nowhere (offscreen, minimal): a box there would wait for an OK that
// nobody can give.
bool drawsOnScreen() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// A line for standard error from below the windows, in turn with what else is said aside.
void sayAside(const std::string& line) {
  printAside(QString::fromStdString(line) + QLatin1Char('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Help, version and the joystick list need no display. Qt's own options (-platform, -display,
  // ...) are known only once the application has taken them out, so an unknown option is judged
  // then, unless there is no display to start on.
  CommandLineOutcome outcome = parseCommandLine(arguments, kLayout);
  using Kind = CommandLineOutcome::Kind;
  if (outcome.kind == Kind::Help || outcome.kind == Kind::Version ||
      (outcome.kind == Kind::Error && !displayGiven(arguments))) {
    QCoreApplication core(argc, argv);
    installQtTranslations();
    outcome = parseCommandLine(QCoreApplication::arguments(), kLayout);
    print(outcome.kind == Kind::Error ? stderr : stdout, outcome.text);
    return outcome.exitStatus();
  }
  if (outcome.kind == Kind::Run && outcome.options.listJoysticks) return listJoysticks();
  // Qt would say only that it cannot connect, and abort.
  if (!displayGiven(arguments)) {
    const QString program = arguments.value(0, QStringLiteral("kalorix"));
    print(stderr, QStringLiteral("Нет экрана (не заданы DISPLAY и WAYLAND_DISPLAY): запустите с "
                                 "виртуальным экраном, xvfb-run -a ") +
                      program +
                      QStringLiteral(" (пакет xvfb), или без окон на экране, "
                                     "QT_QPA_PLATFORM=offscreen ") +
                      program + QLatin1Char('\n'));
    return 1;
  }

  // Before Qt's threads run: it changes the environment Qt reads the windows' class from.
  if (outcome.kind == Kind::Run) nameWindowInstance(outcome.options.config);
  QApplication app(argc, argv);
  // `kill` ends the program as closing its main window does.
  const EndOnSignals endOnSignals;
  installQtTranslations();
  // Read again when Qt took options out, or for the usage in Qt's language; a start as read
  // already keeps what it read (the web and MQTT files are read, and their keys loaded, once).
  if (outcome.kind != Kind::Run || QCoreApplication::arguments() != arguments)
    outcome = parseCommandLine(QCoreApplication::arguments(), kLayout);
  if (outcome.kind != Kind::Run) {
    print(outcome.kind == Kind::Error ? stderr : stdout, outcome.text);
    // A refused settings file is said on the screen too: a start from the desktop menu has no
    // terminal.
    if (!outcome.message.isEmpty() && drawsOnScreen()) {
      setUpApplication(applicationTitle(QCoreApplication::applicationFilePath()),
                       outcome.options.config);
      showMessage(outcome.message);
    }
    return outcome.exitStatus();
  }
  if (outcome.options.listJoysticks) return listJoysticks();
  setUpApplication(applicationTitle(QCoreApplication::applicationFilePath()),
                   outcome.options.config);
  // Where no screen shows a box, what the start-up says in one goes to standard error too, once:
  // what the windows' making shows as it comes up, what is posted as it is posted.
  const bool unseen = !drawsOnScreen();
  auto tell = [unseen](const QString& text) {
    if (unseen) printAside(text + QLatin1Char('\n'));
    postMessage(text);
  };
  if (unseen) setMessageEcho([](const QString& text) { printAside(text + QLatin1Char('\n')); });
  const CfgChoice cfg = chooseCfg(outcome.options.config, kLayout);
  if (!cfg.warning.isEmpty()) printAside(cfg.warning + QLatin1Char('\n'));
  // Two instruments on one settings file: the second is told once, and both run on.
  const InstanceLock settingsLock = lockSettings(cfg.file);
  if (settingsLock.state() == InstanceLock::State::Failed)
    printAside(QString::fromStdString(settingsLock.message()) + QLatin1Char('\n'));

  // Monitoring (--metrics): listening before the windows are made, so that a station held up
  // by a start-up message is seen waiting for its OK rather than switched off. Served by a
  // thread of its own; it reads the windows only through what they publish to it.
  std::unique_ptr<MetricsServer> metrics;
  QString metricsFailure;
  if (outcome.options.metricsPort != 0)
    metrics = openMetricsServer(
        QString::fromStdString(outcome.options.metricsHost), outcome.options.metricsPort,
        &metricsFailure,
        outcome.options.webAccess
            ? std::make_unique<WebAccessWatch>(outcome.options.webConfig, outcome.options.webAccess)
            : nullptr);
  // A device named on the command line that is not there at the first poll is waited for, and
  // said so once, before the joystick error window comes up.
  const QString wanted = QString::fromStdString(outcome.options.joystick);
  SdlJoystick joystick(outcome.options.joystick, [wanted] {
    printAside(QStringLiteral("Нет джойстика, подходящего к «") + wanted +
               QStringLiteral("»; жду его\n"));
  });
  joystick.onUntestedSdl(sayAside);
  // Recording (--record): its file opened before the windows too; the header follows once the
  // main window has the names, and the first row with the first tick.
  Recorder recorder(decimalSeparator);
  if (metrics) metrics->reportRecording(recorder.status());
  if (!outcome.options.record.isEmpty()) recorder.start(outcome.options.record);
  CanberraSounds sounds(appTitle().toStdString());
  // The alarms reach the sounds through the silencing switch of the main window's menu.
  SilencedSounds silenced(sounds);
  WindowSet windows(joystick, silenced, cfg.file, sayAside);
  if (metrics) metrics->attach(windows.main().cycle());
  if (settingsLock.state() == InstanceLock::State::Busy)
    tell(QString::fromStdString(settingsLock.message()));
  // A port that could not be opened is said after the start-up messages.
  if (!metricsFailure.isEmpty()) tell(metricsFailure);
  // Recording, from here on also from the main window's menu.
  attachRecorder(recorder, windows.main());
  new MainMenu(
      windows.main(), recorder, silenced, [&windows] { windows.openCalibration(); },
      [&windows] { windows.openSensors(); });
  // The caption says while the alarms are silenced, as it says while they are recorded.
  silenced.showOn([&caption = windows.main().caption()](bool s) { caption.setSilenced(s); });
  // Publishing (--mqtt): a listener of the cycle as the recorder is, its client connecting on a
  // thread of its own. Made after the windows, so it ends, "offline" sent, before they go.
  std::shared_ptr<MqttPublisher> mqtt;
  if (outcome.options.mqtt) {
    std::string failure;
    mqtt = startPublisher(outcome.options, windows.main(), sayAside, &failure);
    if (!mqtt)
      printAside(QStringLiteral("MQTT: ") + QString::fromStdString(failure) + QLatin1Char('\n'));
    else if (metrics)
      metrics->reportMqtt([connected = mqtt->connectedFlag()] { return connected->load(); });
  }
  // On the screen first; the other windows, hidden until asked for, are made while it is up.
  windows.main().show();
  windows.makeOthers();
  // The recording's messages later say themselves on standard error.
  setMessageEcho({});
  if (!endOnSignals.caught()) app.exec();
  return 0;
}
