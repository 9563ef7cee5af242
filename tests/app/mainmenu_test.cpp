#include "app/mainmenu.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>

#include "app/services.h"
#include "app/startup.h"
#include "platform/separator.h"
#include "platform/silence.h"
#include "recording/recorder.h"
#include "ui/support/colours.h"
#include "ui/ui_fixture.h"
#include "ui/windows/calibrationwindow.h"
#include "ui/windows/sensorswindow.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Types `text` key by key; QTest::keyClicks knows only ASCII.
void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), {});
}

// The windows as main() makes them: the alarms reach the recording sounds through the
// silencing switch, and the menu is installed on the main window, which is shown and active.
class MainMenuTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    ASSERT_TRUE(m_home.isValid());
    // The save dialog's folder: a documents folder of the test's own.
    m_oldHome = qgetenv("HOME");
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    documents = m_home.filePath(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(documents));
  }

  void TearDown() override {
    recorder.reset();
    UiFixture::TearDown();
    qputenv("HOME", m_oldHome);
    if (m_oldConfig.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", m_oldConfig);
  }

  void startShown() {
    start(silenced);
    recorder = std::make_unique<Recorder>(decimalSeparator);
    attachRecorder(*recorder, *tgp);
    menu = new MainMenu(
        *tgp, *recorder, silenced, [this] { set->openCalibration(); },
        [this] { set->openSensors(); });
    silenced.showOn([&caption = tgp->caption()](bool s) { caption.setSilenced(s); });
    tgp->show();
    tgp->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tgp));
  }

  // The menu once it is up, or null.
  QMenu* shownMenu() {
    (void)QTest::qWaitFor([this] { return QApplication::activePopupWidget() == menu->menu(); },
                          1000);
    return QApplication::activePopupWidget() == menu->menu() ? menu->menu() : nullptr;
  }

  using Answer = std::function<void(QFileDialog*, QLineEdit*)>;

  // Opens the menu with Shift+F10 and clicks `action` in it. A save dialog that comes up then
  // is answered by `answer` (typing into its name, pressing keys); it never stays up.
  void choose(QAction* action, Answer answer = {}) {
    // Back from a dialog, as a window manager gives it back.
    tgp->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tgp));
    QTest::keyClick(tgp->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* m = shownMenu();
    ASSERT_NE(m, nullptr);
    dialogSeen = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      watch.stop();
      dialogSeen = true;
      QTimer::singleShot(2000, dialog, [dialog] { dialog->reject(); });
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      if (answer) answer(dialog, name);
    });
    watch.start();
    QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(action).center());
  }

  SilencedSounds silenced{sounds};
  std::unique_ptr<Recorder> recorder;
  MainMenu* menu = nullptr;
  QString documents;
  bool dialogSeen = false;

 private:
  QTemporaryDir m_home;
  QByteArray m_oldHome, m_oldConfig;
};

TEST_F(MainMenuTest, OpensOnRightClickAnywhereMenuKeyAndShiftF10) {
  writeCfg(kFullCfg);
  startShown();
  QMenu* m = menu->menu();
  // Its two checkable actions, acknowledging and the extremes' reset, and after a separator the
  // calibration and the sensors, named for assistive technology.
  ASSERT_EQ(m->actions().size(), 7);
  EXPECT_EQ(m->actions()[0], menu->recordAction());
  EXPECT_EQ(m->actions()[1], menu->silenceAction());
  EXPECT_EQ(m->actions()[2], menu->acknowledgeAction());
  EXPECT_EQ(m->actions()[3], menu->resetExtremesAction());
  EXPECT_TRUE(m->actions()[4]->isSeparator());
  EXPECT_EQ(m->actions()[5], menu->calibrationAction());
  EXPECT_EQ(menu->recordAction()->objectName(), QStringLiteral("recordAction"));
  EXPECT_EQ(menu->silenceAction()->objectName(), QStringLiteral("silenceAction"));
  EXPECT_EQ(menu->acknowledgeAction()->objectName(), QStringLiteral("acknowledgeAction"));
  EXPECT_EQ(menu->resetExtremesAction()->objectName(), QStringLiteral("resetExtremesAction"));
  EXPECT_EQ(m->actions()[6], menu->sensorsAction());
  EXPECT_EQ(menu->calibrationAction()->objectName(), QStringLiteral("calibrationAction"));
  EXPECT_EQ(menu->sensorsAction()->objectName(), QStringLiteral("sensorsAction"));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(m);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->childCount(), 7);
  EXPECT_EQ(a->child(0)->text(QAccessible::Name), QStringLiteral("Запись в файл…"));
  EXPECT_EQ(a->child(1)->text(QAccessible::Name), QStringLiteral("Тревога без звука"));
  EXPECT_EQ(a->child(2)->text(QAccessible::Name), QStringLiteral("Квитировать тревоги"));
  EXPECT_TRUE(a->child(2)->state().disabled) << "no alarm waits";
  EXPECT_EQ(a->child(3)->text(QAccessible::Name), QStringLiteral("Сбросить мин/макс"));
  EXPECT_EQ(a->child(5)->text(QAccessible::Name), QStringLiteral("Калибровка…"));
  EXPECT_FALSE(a->child(5)->state().checkable);
  EXPECT_EQ(a->child(6)->text(QAccessible::Name), QStringLiteral("Датчики и тревоги…"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(a->child(i)->state().checkable) << i;
    EXPECT_FALSE(a->child(i)->state().checked) << i;
  }

  const auto closeMenu = [&] {
    QTest::keyClick(m, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m->isVisible(); }, 1000));
  };
  // A right click on the window's face, on a value, on a button, on a sensor.
  QWidget* const places[] = {tgp, tgp->tlx, tgp->Button2, tgp->sens2};
  for (QWidget* w : places) {
    const QPoint at = w->mapTo(tgp, w->rect().center());
    QTest::mouseClick(tgp->windowHandle(), Qt::RightButton, {}, at);
    ASSERT_EQ(shownMenu(), m) << w->objectName().toStdString();
    EXPECT_LE((m->pos() - tgp->mapToGlobal(at)).manhattanLength(), 2);
    closeMenu();
  }
  // From the keyboard, wherever the focus is.
  tgp->Button1->setFocus();
  for (auto [key, modifiers] :
       {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
    QTest::keyClick(tgp->windowHandle(), key, modifiers);
    ASSERT_EQ(shownMenu(), m) << key;
    closeMenu();
  }
  // F10 alone is not it.
  QTest::keyClick(tgp->windowHandle(), Qt::Key_F10);
  QTest::qWait(50);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_FALSE(recorder->recording());
}

TEST_F(MainMenuTest, CalibrationOpensTheAssistantForChannelX) {
  writeCfg(kFullCfg);
  startShown();
  Tkalib* k = set->windows().calibration;
  ASSERT_NE(k, nullptr);
  EXPECT_FALSE(k->isVisible());
  choose(menu->calibrationAction());
  EXPECT_TRUE(k->isVisible());
  EXPECT_EQ(k->channel(), 0);
  EXPECT_EQ(k->windowTitle(), QStringLiteral("Калибровка"));
}

TEST_F(MainMenuTest, SensorsOpensItsWindowFromTheMenuAndWithCtrlD) {
  writeCfg(kFullCfg);
  startShown();
  Tkontrol* k = set->windows().sensors;
  ASSERT_NE(k, nullptr);
  EXPECT_FALSE(k->isVisible());
  choose(menu->sensorsAction());
  ASSERT_TRUE(k->isVisible());
  EXPECT_EQ(k->windowTitle(), QStringLiteral("Датчики и тревоги"));
  EXPECT_EQ(k->columns[0].box->title(), QStringLiteral("X — печь"));
  k->close();
  tgp->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(tgp));
  QTest::keyClick(tgp->windowHandle(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(k->isVisible());
  // The key is its own: nothing else of the window took it.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_FALSE(recorder->recording());
}

TEST_F(MainMenuTest, SilenceStopsTheSoundsButNotTheColours) {
  // Channel X (the Y axis, 0.5 a count) is above its upper limit 30 on every tick.
  writeCfg(kFullCfg);
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 100, 0));
  startShown();
  pollTicks(2);
  EXPECT_EQ(sounds.text(), "stop stop");
  EXPECT_EQ(tgp->Label1->palette().color(tgp->Label1->backgroundRole()), clRed);

  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  choose(menu->silenceAction());
  EXPECT_TRUE(menu->silenceAction()->isChecked());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — без звука"));
  EXPECT_EQ(sounds.cancels, 1) << "the sound playing stops at once";
  pollTicks(3);
  EXPECT_EQ(sounds.text(), "stop stop");
  EXPECT_EQ(sounds.cancels, 1);
  EXPECT_EQ(tgp->Label1->palette().color(tgp->Label1->backgroundRole()), clRed);

  choose(menu->silenceAction());
  EXPECT_FALSE(menu->silenceAction()->isChecked());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  EXPECT_EQ(sounds.text(), "stop stop") << "nothing until the next tick";
  pollTicks();
  EXPECT_EQ(sounds.text(), "stop stop stop");
  EXPECT_EQ(sounds.cancels, 1);
}

QColor background(const QWidget* w) { return w->palette().color(w->backgroundRole()); }

// What assistive technology reads as a control's description.
QString described(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
}

// Acknowledged, an alarm is silent and red while its condition lasts; the next one sounds again.
// Ctrl+Shift+K does it without the menu.
TEST_F(MainMenuTest, AcknowledgedAlarmsAreSilentUntilANewOne) {
  writeCfg(kFullCfg);  // X from 10 to 30 (the Y axis, 0.5 a count), nothing else set
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 100, 0));
  startShown();
  QAction* ack = menu->acknowledgeAction();
  EXPECT_FALSE(ack->isEnabled());
  pollTicks(2);
  EXPECT_EQ(sounds.text(), "stop stop");
  EXPECT_TRUE(ack->isEnabled());
  EXPECT_TRUE(tgp->Label1->toolTip().startsWith(QStringLiteral("Тревога с ")));
  EXPECT_TRUE(tgp->Label1->toolTip().endsWith(QStringLiteral(", не квитирована")));

  QTest::keyClick(tgp->windowHandle(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(sounds.cancels, 1) << "the sound playing stops at once";
  EXPECT_FALSE(ack->isEnabled());
  EXPECT_TRUE(tgp->Label1->toolTip().startsWith(QStringLiteral("Тревога, квитирована в ")));
  EXPECT_EQ(described(tgp->Label1), tgp->Label1->toolTip());
  pollTicks(3);
  EXPECT_EQ(sounds.text(), "stop stop");
  EXPECT_EQ(background(tgp->Label1), clRed);

  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 40, 0));
  pollTicks();
  EXPECT_EQ(background(tgp->Label1), clBtnFace());
  EXPECT_TRUE(tgp->Label1->toolTip().startsWith(QStringLiteral("Норма с ")));
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 100, 0));
  pollTicks();
  EXPECT_EQ(sounds.text(), "stop stop stop");
  // From the menu, too.
  choose(ack);
  pollTicks();
  EXPECT_EQ(sounds.text(), "stop stop stop");
  EXPECT_EQ(sounds.cancels, 2);
}

// A latched alarm stays red and sounding after its condition ended; acknowledged, it is back to
// the button face at once.
TEST_F(MainMenuTest, ALatchedAlarmEndsWhenAcknowledged) {
  writeCfg(std::string(kFullCfg) + "[sensors]\nlatch_x=1\n");
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 100, 0));
  startShown();
  pollTicks();
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 40, 0));
  pollTicks(2);
  EXPECT_EQ(background(tgp->Label1), clRed);
  EXPECT_EQ(sounds.text(), "stop stop stop");
  EXPECT_TRUE(tgp->Label1->toolTip().startsWith(QStringLiteral("Тревога кончилась в ")));
  choose(menu->acknowledgeAction());
  EXPECT_EQ(background(tgp->Label1), clBtnFace());
  EXPECT_EQ(sounds.cancels, 1);
  EXPECT_FALSE(menu->acknowledgeAction()->isEnabled());
  pollTicks();
  EXPECT_EQ(sounds.text(), "stop stop stop");
}

// Ctrl+Shift+K means nothing else in any window of the program, nor anything Qt binds.
TEST_F(MainMenuTest, TheAcknowledgeKeyClashesWithNothing) {
  writeCfg(kFullCfg);
  startShown();
  set->openSensors();
  set->openCalibration();
  const QKeySequence keys = menu->acknowledgeAction()->shortcut();
  EXPECT_EQ(keys, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  // The menu is a window of its own and a child of the main window: each object once.
  std::set<QObject*> taking;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QAction* a : top->findChildren<QAction*>())
      if (a->shortcuts().contains(keys)) taking.insert(a);
    for (QShortcut* sc : top->findChildren<QShortcut*>())
      if (sc->key() == keys) taking.insert(sc);
  }
  EXPECT_EQ(taking, std::set<QObject*>{menu->acknowledgeAction()});
  for (int k = QKeySequence::HelpContents; k <= QKeySequence::Cancel; ++k)
    EXPECT_FALSE(
        QKeySequence::keyBindings(static_cast<QKeySequence::StandardKey>(k)).contains(keys))
        << k;
}

// The value's tooltip and description: the lowest and highest since the reset, with the
// locale's decimal sign; «Сбросить мин/макс» starts them afresh.
TEST_F(MainMenuTest, ValueTooltipShowsTheExtremesUntilReset) {
  writeCfg(kFullCfg);
  startShown();
  setDecimalSeparator(',');  // cfg.ini read with its point
  const QString hm = QStringLiteral("(\\d\\d:\\d\\d)");
  for (uint32_t axis : {61u, 41u, 95u, 70u}) {
    joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, axis, 0));
    pollTicks();
  }
  const QRegularExpression both(QStringLiteral("^мин 20,5 в %1, макс 47,5 в %1, с %1$").arg(hm));
  EXPECT_TRUE(both.match(tgp->tlx->toolTip()).hasMatch()) << tgp->tlx->toolTip().toStdString();
  EXPECT_EQ(described(tgp->tlx), tgp->tlx->toolTip());
  choose(menu->resetExtremesAction());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^мин и макс: нет показаний с %1$").arg(hm))
                  .match(tgp->tlx->toolTip())
                  .hasMatch())
      << tgp->tlx->toolTip().toStdString();
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 35, 0));
  pollTicks();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^мин 17,5 в %1, макс 17,5 в %1, с %1$").arg(hm))
                  .match(tgp->tlx->toolTip())
                  .hasMatch())
      << tgp->tlx->toolTip().toStdString();
}

TEST_F(MainMenuTest, RecordAsksForAFileStartsAndStops) {
  writeCfg(kFullCfg);
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 47, 0));
  startShown();
  // Cancelled: nothing recorded, nothing created.
  QString offered;
  choose(menu->recordAction(), [&](QFileDialog* dialog, QLineEdit* name) {
    offered = dialog->directory().absolutePath() + QLatin1Char('/') + name->text();
    QTest::keyClick(name, Qt::Key_Escape);
  });
  EXPECT_TRUE(dialogSeen);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(documents) +
                                 QStringLiteral("/kalorix-20\\d{6}-\\d{6}\\.csv$"))
                  .match(offered)
                  .hasMatch())
      << offered.toStdString();
  EXPECT_FALSE(recorder->recording());
  EXPECT_FALSE(menu->recordAction()->isChecked());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  EXPECT_TRUE(QDir(documents).isEmpty());

  // A name typed and Enter: recording into it, the default suffix added.
  choose(menu->recordAction(), [](QFileDialog*, QLineEdit* name) {
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    typeText(name, QStringLiteral("опыт"));
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_TRUE(dialogSeen);
  const QString file = documents + QStringLiteral("/опыт.csv");
  EXPECT_EQ(recorder->path(), file);
  // Ticked once the writer has the file open.
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->recordAction()->isChecked(); }, 3000));
  EXPECT_TRUE(recorder->recording());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — запись"));
  pollTicks(3);

  // Chosen again while recording: stops, without a dialog; unticked once the writer has written
  // the rest.
  choose(menu->recordAction());
  EXPECT_FALSE(dialogSeen);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->recordAction()->isChecked(); }, 3000));
  EXPECT_FALSE(recorder->recording());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  EXPECT_FALSE(recorder->busy());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  ASSERT_EQ(lines.size(), 5);  // header, three ticks, nothing after the last line end
  EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBFвремя,секунды,код,"));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(lines[i].contains(",0,0,47,0,0,0,23.5,")) << i;
  EXPECT_EQ(QDir(documents).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{QStringLiteral("опыт.csv")});
  EXPECT_TRUE(messages.empty());
}

// The save dialog is a window of the instrument too: its caption carries the instrument's name
// (and so do the boxes Qt's dialog raises, which take its caption).
TEST_F(MainMenuTest, SaveDialogsCaptionEndsInTheInstrumentsName) {
  const struct {
    const char* config;
    const char* caption;
  } cases[] = {{"", "Запись в файл"}, {"/home/lab/oven.ini", "Запись в файл (oven)"}};
  // The other tests run as a plain start.
  const struct Plain {
    ~Plain() { setUpApplication(QStringLiteral("Kalorix")); }
  } plain;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    setUpApplication(QStringLiteral("Kalorix"), c.config);
    writeCfg(kFullCfg);
    startShown();
    QString caption;
    choose(menu->recordAction(), [&](QFileDialog* dialog, QLineEdit* name) {
      caption = dialog->windowTitle();
      QTest::keyClick(name, Qt::Key_Escape);
    });
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(caption, QString::fromUtf8(c.caption));
    EXPECT_FALSE(recorder->recording());
    recorder.reset();
    stop();
  }
}

TEST_F(MainMenuTest, ActionFollowsARecordingStartedElsewhereAndOneThatFails) {
  writeCfg(kFullCfg);
  startShown();
  const QString file = documents + QStringLiteral("/run.csv");
  ASSERT_TRUE(recorder->start(file));  // as --record does
  EXPECT_TRUE(QTest::qWaitFor([&] { return menu->recordAction()->isChecked(); }, 3000));
  // The file deleted meanwhile: the recording stops and the action with it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file); }, 3000));
  ASSERT_TRUE(QFile::remove(file));
  pollTicks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 3000));
  EXPECT_FALSE(recorder->recording());
  EXPECT_FALSE(menu->recordAction()->isChecked());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));

  // A file that cannot be opened: never ticked, the writer's answer being its refusal.
  messages.clear();
  const QSignalSpy toggled(menu->recordAction(), &QAction::toggled);
  ASSERT_TRUE(recorder->start(documents + QStringLiteral("/missing/run.csv")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 3000));
  EXPECT_EQ(toggled.size(), 0);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Не удаётся записать в файл ")))
      << messages[0].toStdString();
  EXPECT_FALSE(menu->recordAction()->isChecked());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
}

}  // namespace
