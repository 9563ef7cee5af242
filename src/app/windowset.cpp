#include "app/windowset.h"

#include <QPointer>
#include <cstdio>
#include <utility>

#include "ui/dialogs/guard.h"
#include "ui/support/framecap.h"
#include "ui/support/placement.h"
#include "ui/windows/about.h"
#include "ui/windows/calibrationwindow.h"
#include "ui/windows/chartwindow.h"
#include "ui/windows/joystickerror.h"
#include "ui/windows/mainwindow.h"
#include "ui/windows/sensorswindow.h"
#include "ui/windows/settingswindow.h"

WindowSet::WindowSet(JoystickDriver& joystick, AlarmSounds& sounds, std::filesystem::path cfgFile,
                     std::function<void(const std::string&)> standardError)
    : m_cfgFile(std::move(cfgFile)) {
  Windows& w = m_windows;
  // The order matters: the settings window copies what reading cfg.ini has loaded.
  w.main = new Ttgp(joystick, sounds, m_cfgFile, w);
  if (!standardError)
    standardError = [](const std::string& line) { std::fputs((line + "\n").c_str(), stderr); };
  w.main->setStandardError(std::move(standardError));
  guarded([&w] { w.main->FormCreate(); });
}

void WindowSet::openCalibration() {
  if (m_windows.calibration) m_windows.calibration->openFor(m_windows.calibration->channel());
}

void WindowSet::openSensors() {
  if (m_windows.sensors) m_windows.sensors->openWindow();
}

void WindowSet::makeOthers() {
  Windows& w = m_windows;
  if (w.settings) return;
  w.settings = new Tustan(*w.main, m_cfgFile, w);
  w.settings->setAttribute(Qt::WA_QuitOnClose, false);
  // Apply announces the settings in force, before anything else hears of it.
  QObject::connect(w.settings, &Tustan::applied, w.main,
                   [main = w.main] { guarded([main] { main->announceSettings(); }); });
  guarded([&w] { w.settings->FormCreate(); });
  w.chart = new Tgraf();
  w.chart->setAttribute(Qt::WA_QuitOnClose, false);
  guarded([&w] { w.chart->FormCreate(); });
  w.joyError = new Tdrjoy();
  w.joyError->setAttribute(Qt::WA_QuitOnClose, false);
  guarded([&w] { w.joyError->FormCreate(); });
  w.about = new Tabaut();
  w.about->setAttribute(Qt::WA_QuitOnClose, false);
  guarded([&w] { w.about->FormCreate(); });
  // The calibration assistant: its controls are made when it is first shown.
  w.calibration = new Tkalib(w.main->cycle(), m_cfgFile, w.settings);
  w.calibration->setAttribute(Qt::WA_QuitOnClose, false);
  w.main->cycle().addTickListener(
      [calibration = QPointer<Tkalib>(w.calibration)](const TickRecord& t) {
        if (calibration) calibration->tick(t);
      });
  // The assistant and the settings window know each other only through what is wired here.
  Tkalib* const k = w.calibration;
  QObject::connect(w.settings, &Tustan::applied, k,
                   [k] { guarded([k] { k->settingsApplied(); }); });
  QObject::connect(w.settings, &Tustan::calibrationSaved, k,
                   [k](int channel, const StoredCalibration& saved) {
                     guarded([&] { k->calibrationSaved(channel, saved); });
                   });
  QObject::connect(w.settings, &Tustan::entriesChanged, k,
                   [k](int channel) { guarded([&] { k->settingsEntriesChanged(channel); }); });
  w.settings->setOpenCalibration([&w](int column) {
    if (w.calibration) w.calibration->openFor(column);
  });
  // A calibration saved brings the scale its points were taken on.
  QObject::connect(w.settings, &Tustan::calibrationSaved, w.main,
                   [main = w.main](int channel, const StoredCalibration& saved) {
                     guarded([&] { main->cycle().setCalibratedScale(channel, saved.scale); });
                   });
  // «Датчики и тревоги»: its controls are made when it is first shown.
  w.sensors = new Tkontrol(
      m_cfgFile, [main = w.main]() -> const SensorSettings& { return main->cycle().sensors(); },
      [main = w.main](const SensorSettings& s) { main->applySensors(s); });
  w.sensors->setSensorNames([main = w.main](int sensor) { return main->sensorCaption(sensor); });
  w.sensors->setAttribute(Qt::WA_QuitOnClose, false);
  for (QWidget* window : {static_cast<QWidget*>(w.settings), static_cast<QWidget*>(w.chart),
                          static_cast<QWidget*>(w.joyError), static_cast<QWidget*>(w.about),
                          static_cast<QWidget*>(w.calibration), static_cast<QWidget*>(w.sensors)})
    keepPlace(window);
  // The windows a fast poll or chart redraws on every tick draw at most one frame per 16 ms.
  for (QWidget* window : {static_cast<QWidget*>(w.main), static_cast<QWidget*>(w.settings),
                          static_cast<QWidget*>(w.chart), static_cast<QWidget*>(w.calibration)})
    capPaintRate(window);
  w.ready = true;
  w.main->runHeldTick();
}

WindowSet::~WindowSet() {
  Windows& w = m_windows;
  w.ready = false;
  delete w.sensors;
  w.sensors = nullptr;
  delete w.calibration;
  w.calibration = nullptr;
  delete w.about;
  w.about = nullptr;
  delete w.joyError;
  w.joyError = nullptr;
  delete w.chart;
  w.chart = nullptr;
  delete w.settings;
  w.settings = nullptr;
  delete w.main;
  w.main = nullptr;
}
