#include "app/mainmenu.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QShortcut>
#include <QStandardPaths>

#include "platform/silence.h"
#include "recording/recorder.h"
#include "ui/dialogs/guard.h"
#include "ui/support/title.h"
#include "ui/windows/mainwindow.h"

MainMenu::MainMenu(Ttgp& window, Recorder& recorder, SilencedSounds& sounds,
                   std::function<void()> openCalibration, std::function<void()> openSensors)
    : QObject(&window),
      m_window(window),
      m_recorder(recorder),
      m_sounds(sounds),
      m_openCalibration(std::move(openCalibration)),
      m_openSensors(std::move(openSensors)) {
  m_menu = new QMenu(&window);
  m_menu->setObjectName(QStringLiteral("mainMenu"));
  m_menu->setAccessibleName(QStringLiteral("Меню окна"));

  m_record = m_menu->addAction(QStringLiteral("Запись в файл…"));
  m_record->setObjectName(QStringLiteral("recordAction"));
  m_record->setCheckable(true);
  m_record->setStatusTip(QStringLiteral("Записывать показания каждого опроса в файл CSV"));
  connect(m_record, &QAction::triggered, this, [this] { guarded([this] { recordTriggered(); }); });
  connect(&recorder, &Recorder::recordingChanged, m_record, &QAction::setChecked);
  m_record->setChecked(recorder.recording());

  m_silence = m_menu->addAction(QStringLiteral("Тревога без звука"));
  m_silence->setObjectName(QStringLiteral("silenceAction"));
  m_silence->setCheckable(true);
  m_silence->setStatusTip(QStringLiteral("Тревоги без звука; красный цвет остаётся"));
  m_silence->setChecked(sounds.silenced());
  connect(m_silence, &QAction::toggled, this,
          [this](bool on) { guarded([this, on] { m_sounds.setSilenced(on); }); });

  m_acknowledge = m_menu->addAction(QStringLiteral("Квитировать тревоги"));
  m_acknowledge->setObjectName(QStringLiteral("acknowledgeAction"));
  m_acknowledge->setStatusTip(
      QStringLiteral("Тревоги замечены: их звук смолкает, красный цвет остаётся, пока они длятся"));
  // Also without the menu, whatever has the keyboard in the window. Ctrl+K is the settings
  // window's calibration: the same keys must not mean two things.
  m_acknowledge->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  m_acknowledge->setShortcutContext(Qt::WindowShortcut);
  window.addAction(m_acknowledge);
  connect(m_acknowledge, &QAction::triggered, this,
          [this] { guarded([this] { m_window.cycle().acknowledge(); }); });
  const auto waiting = [this] {
    guarded([this] { m_acknowledge->setEnabled(m_window.cycle().alarms().anyUnacknowledged()); });
  };
  connect(&window, &Ttgp::alarmStatesChanged, this, waiting);
  waiting();

  m_resetExtremes = m_menu->addAction(QStringLiteral("Сбросить мин/макс"));
  m_resetExtremes->setObjectName(QStringLiteral("resetExtremesAction"));
  m_resetExtremes->setStatusTip(
      QStringLiteral("Наименьшая и наибольшая температура каналов считаются заново с этой минуты"));
  connect(m_resetExtremes, &QAction::triggered, this,
          [this] { guarded([this] { m_window.cycle().resetExtremes(); }); });

  m_menu->addSeparator();
  m_calibration = m_menu->addAction(QStringLiteral("Калибровка…"));
  m_calibration->setObjectName(QStringLiteral("calibrationAction"));
  m_calibration->setStatusTip(
      QStringLiteral("Рассчитать коэффициенты канала по показаниям при известных температурах"));
  m_calibration->setEnabled(static_cast<bool>(m_openCalibration));
  connect(m_calibration, &QAction::triggered, this, [this] {
    guarded([this] {
      if (m_openCalibration) m_openCalibration();
    });
  });

  m_sensors = m_menu->addAction(QStringLiteral("Датчики и тревоги…"));
  m_sensors->setObjectName(QStringLiteral("sensorsAction"));
  m_sensors->setStatusTip(QStringLiteral(
      "Следить за датчиками каналов: обрыв, замыкание, залипание, другая шкала оси"));
  // Also without the menu: the window's buttons take no letters, so nothing else has the key.
  m_sensors->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  m_sensors->setShortcutContext(Qt::WindowShortcut);
  window.addAction(m_sensors);
  m_sensors->setEnabled(static_cast<bool>(m_openSensors));
  connect(m_sensors, &QAction::triggered, this, [this] {
    guarded([this] {
      if (m_openSensors) m_openSensors();
    });
  });

  // A right click anywhere: the controls pass it on to the window.
  window.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&window, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { guarded([&] { popup(m_window.mapToGlobal(pos)); }); });
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(keys, &window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { guarded([this] { popupAtFocus(); }); });
  }
}

void MainMenu::popup(QPoint global) {
  if (m_menu->isVisible()) return;
  m_menu->popup(global);
}

void MainMenu::popupAtFocus() {
  const QWidget* focus = m_window.focusWidget();
  const QWidget* at = focus && focus->window() == &m_window ? focus : &m_window;
  popup(at->mapToGlobal(at->rect().center()));
}

void MainMenu::recordTriggered() {
  if (m_recorder.recording()) {
    m_recorder.stop();
  } else {
    const QString file = askFileName();
    if (!file.isEmpty()) m_recorder.start(file);
  }
  m_record->setChecked(m_recorder.recording());
}

QString MainMenu::defaultFileName() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  const QString name = QStringLiteral("kalorix-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                       QStringLiteral(".csv");
  return QDir(folder).filePath(name);
}

QString MainMenu::askFileName() {
  QFileDialog dialog(&m_window, captioned(QStringLiteral("Запись в файл")));
  dialog.setObjectName(QStringLiteral("recordDialog"));
  // Qt's own dialog: the same on every desktop, and the poll goes on while it is up.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // An existing file is appended to, never replaced: nothing to confirm.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("Таблицы CSV (*.csv)"), QStringLiteral("Все файлы (*)")});
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Папка:"));
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Имя файла:"));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Тип файла:"));
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Записывать"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
  const QFileInfo proposed(defaultFileName());
  dialog.setDirectory(proposed.absolutePath());
  dialog.selectFile(proposed.fileName());
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}
