#include "ui/windows/mainwindow.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <array>
#include <map>
#include <optional>
#include <tuple>

#include "measurement/fpfault.h"
#include "platform/locale.h"
#include "row_name.h"
#include "ui/support/colours.h"
#include "ui/ui_fixture.h"
#include "ui/widgets/accessnotice.h"
#include "ui/widgets/gauge.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kMissing = QStringLiteral("Файл конфигурации отсутствует");
const QString kInvalid = QStringLiteral("Invalid floating point operation.");

// The colour a control shows behind its text.
QColor background(const QWidget* w) {
  return w->autoFillBackground() ? w->palette().color(w->backgroundRole()) : QColor();
}

std::array<int, 6> markerLefts() {
  return {tgp->wlx->x(), tgp->wrx->x(), tgp->wly->x(), tgp->wry->x(), tgp->wlz->x(), tgp->wrz->x()};
}

constexpr std::array<int, 6> kDesignMarkers = {80, 68, 76, 80, 84, 88};

class MainWindow : public UiFixture {
 protected:
  void startWith(std::optional<std::string> content) {
    if (content) writeCfg(*content);
    start();
  }
};

const std::string kFull(kFullCfg);

struct StartCase {
  const char* name;
  std::optional<std::string> cfg;
  std::array<const char*, 5> captions;  // Label1..3, sens1, sens2
  int interval;
  bool running;
  std::array<int, 6> markers;  // wlx, wrx, wly, wry, wlz, wrz
  std::vector<QString> messages, errors;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kStartCases[] = {
    {"full",
     kFull,
     {"печь", "вода", "<b>x</b>", "дверь", "окно"},
     250,
     true,
     {58, 78, 48, 148, -12, 248},
     {},
     {}},
    {"empty",
     std::string(),
     {"t1", "t2", "t3", "sens1", "sens2"},
     100,
     true,
     {49, 49, 49, 49, 49, 49},
     {},
     {}},
    {"missing",
     std::nullopt,
     {"temp1", "temp2", "temp3", "датчик 1", "датчик 2"},
     1000,
     true,
     kDesignMarkers,
     {kMissing},
     {}},
    {"poll interval 0 stops",
     replaceKey(kFull, "zader", "0"),
     {"печь", "вода", "<b>x</b>", "дверь", "окно"},
     0,
     false,
     {58, 78, 48, 148, -12, 248},
     {},
     {}},
    {"negative poll interval stops",
     replaceKey(kFull, "zader", "-5"),
     {"печь", "вода", "<b>x</b>", "дверь", "окно"},
     -5,
     false,
     {58, 78, 48, 148, -12, 248},
     {},
     {}},
    // Every key is read; the markers stop at the one whose position does not round.
    {"marker beyond 64 bits",
     replaceKey(kFull, "yw1", "1e19"),
     {"печь", "вода", "<b>x</b>", "дверь", "окно"},
     250,
     true,
     {58, 78, 76, 80, 84, 88},
     {},
     {kInvalid}},
    // Reading ends at ax: the interval is set, the names and markers keep their design.
    {"value beyond double",
     replaceKey(kFull, "ax", "1E400"),
     {"temp1", "temp2", "temp3", "датчик 1", "датчик 2"},
     250,
     true,
     kDesignMarkers,
     {},
     {QStringLiteral("Floating point overflow.")}},
};

// Each row starts a window set of its own, over its own cfg.ini or none.
class StartUp : public MainWindow, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, FromFullEmptyMissingAndFaultingCfg) {
  const StartCase& c = GetParam();
  startWith(c.cfg);
  // Start-up goes on after any error: all five windows exist, hidden, and are ready for ticks.
  ASSERT_TRUE(tgp && ustan && graf && drjoy && abaut);
  EXPECT_TRUE(set->windows().ready);
  for (QWidget* w :
       {static_cast<QWidget*>(tgp), static_cast<QWidget*>(ustan), static_cast<QWidget*>(graf),
        static_cast<QWidget*>(drjoy), static_cast<QWidget*>(abaut)})
    EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  const QString shown[5] = {tgp->Label1->text(), tgp->Label2->text(), tgp->Label3->text(),
                            tgp->sens1->text(), tgp->sens2->text()};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(shown[i], QString::fromUtf8(c.captions[i]));
  EXPECT_EQ(tgp->Timer1->interval(), c.interval);
  EXPECT_EQ(tgp->Timer1->isRunning(), c.running);
  EXPECT_EQ(markerLefts(), c.markers);
  EXPECT_EQ(messages, c.messages);
  EXPECT_EQ(errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, StartUp, ::testing::ValuesIn(kStartCases), ByRowName());

TEST_F(MainWindow, ChannelNamesAreShownAsPlainText) {
  startWith(std::string(kFullCfg));
  EXPECT_EQ(tgp->Label3->textFormat(), Qt::PlainText);
  EXPECT_EQ(tgp->Label3->text(), QStringLiteral("<b>x</b>"));
  // Sized to the characters themselves, not to a bold "x".
  EXPECT_GT(tgp->Label3->width(),
            tgp->Label3->fontMetrics().horizontalAdvance(QStringLiteral("<b>")));
}

TEST_F(MainWindow, StartUpMessageComesBeforeTheMainWindowAndHoldsBackPollTicks) {
  bool before = false;
  int readsWhileUp = -1;
  onMessage = [&](const QString&) {
    // Only the main window exists, not yet shown.
    QStringList windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows << w->objectName();
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("Ttgp")) main = w;
    before = main && !main->isVisible() && !windows.contains(QStringLiteral("Tustan")) &&
             !windows.contains(QStringLiteral("Tgraf")) &&
             !windows.contains(QStringLiteral("Tdrjoy")) &&
             !windows.contains(QStringLiteral("Tabaut"));
    // The nested loop of a modal box runs past a due 1000 ms poll tick.
    QTest::qWait(1150);
    readsWhileUp = joystick.reads();
  };
  start();
  EXPECT_TRUE(before);
  EXPECT_EQ(readsWhileUp, 0);
  EXPECT_EQ(messages, std::vector<QString>{kMissing});
  // The tick held back comes as soon as all windows exist, well before the next one is due
  // (850 ms on), and with zero settings it faults (0/0).
  EXPECT_TRUE(QTest::qWaitFor([&] { return joystick.reads() > 0 && !errors.empty(); }, 400));
  EXPECT_EQ(errors, std::vector<QString>{kInvalid});
  // Only that one (a successful tick reads twice): the held tick is not run twice.
  QTest::qWait(100);
  EXPECT_EQ(joystick.reads(), 2);
}

TEST_F(MainWindow, LimitMarkersStandOnePixelPerDegreeFromTheGaugesLeft) {
  startWith(std::string(kFullCfg));
  const struct {
    double limit;
    int left;
  } cases[] = {{0, 48}, {100, 148}, {20.5, 68}, {21.5, 70}, {-60, -12}, {200, 248}, {-48.5, 0}};
  for (const auto& c : cases) {
    Tcfg.xw1 = Tcfg.xw2 = Tcfg.yw1 = Tcfg.yw2 = Tcfg.zw1 = Tcfg.zw2 = c.limit;
    tgp->limitmarks();
    EXPECT_EQ(markerLefts(), (std::array<int, 6>{c.left, c.left, c.left, c.left, c.left, c.left}))
        << c.limit;
  }
  // Vertical positions never change.
  EXPECT_EQ(tgp->wlx->y(), 16);
  EXPECT_EQ(tgp->wry->y(), 32);
  EXPECT_EQ(tgp->wlz->y(), 48);
}

TEST_F(MainWindow, LimitMarksStopsAtTheMarkerThatCannotBeRounded) {
  startWith(std::string(kFullCfg));
  Tcfg.xw1 = 1;
  Tcfg.xw2 = 2;
  Tcfg.yw1 = 9.3e18;  // 48 + limit beyond the 64-bit range
  Tcfg.yw2 = Tcfg.zw1 = Tcfg.zw2 = 3;
  EXPECT_THROW(tgp->limitmarks(), FpFault);
  EXPECT_EQ(markerLefts(), (std::array<int, 6>{49, 50, 48, 148, -12, 248}));
  // Far outside but within 64 bits: off the window, whatever the size.
  Tcfg.yw1 = -9e18;
  Tcfg.yw2 = 4e12;
  tgp->limitmarks();
  EXPECT_LT(tgp->wly->x(), -1000);
  EXPECT_GT(tgp->wry->x(), 1000);
}

TEST_F(MainWindow, LayoutAsDesigned) {
  startWith(std::string());  // "t1".."t3": the names do not reach the gauges
  EXPECT_EQ(tgp->objectName(), QStringLiteral("Ttgp"));
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  EXPECT_EQ(tgp->size(), QSize(215 - 8, 144 - 27));
  EXPECT_EQ(tgp->font().pixelSize(), 11);
  const struct {
    const char* name;
    QRect geometry;
  } fixed[] = {
      {"gbpokaz", {4, 0, 197, 109}}, {"gx", {48, 16, 100, 13}},     {"gy", {48, 32, 100, 13}},
      {"gz", {48, 48, 100, 13}},     {"Label4", {176, 16, 6, 13}},  {"Label5", {176, 32, 6, 13}},
      {"Label6", {176, 48, 6, 13}},  {"sens1", {8, 64, 69, 17}},    {"sens2", {116, 64, 69, 17}},
      {"Button1", {8, 84, 53, 17}},  {"Button2", {64, 84, 61, 17}}, {"Button3", {128, 84, 25, 17}},
  };
  for (const auto& f : fixed) {
    auto* w = tgp->findChild<QWidget*>(QString::fromLatin1(f.name));
    ASSERT_NE(w, nullptr) << f.name;
    EXPECT_EQ(w->geometry(), f.geometry) << f.name;
  }
  // Labels grow to the right from their Left, and stay clear of what follows them.
  const struct {
    const char* name;
    QPoint at;
    int room;
  } grown[] = {{"Label1", {3, 16}, 45}, {"Label2", {3, 32}, 45}, {"Label3", {3, 48}, 45},
               {"tlx", {152, 16}, 24},  {"tly", {152, 32}, 24},  {"tlz", {152, 48}, 24}};
  for (const auto& g : grown) {
    auto* l = tgp->findChild<QLabel*>(QString::fromLatin1(g.name));
    ASSERT_NE(l, nullptr) << g.name;
    EXPECT_EQ(l->pos(), g.at) << g.name;
    EXPECT_EQ(l->size(), l->sizeHint()) << g.name;
    EXPECT_LE(l->width(), g.room) << g.name;
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << g.name;
  }
  // Captions fit their designed places in the design font.
  for (QPushButton* b : {tgp->Button1, tgp->Button2, tgp->Button3})
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 4, b->width())
        << b->text().toStdString();
  for (QRadioButton* r : {tgp->sens1, tgp->sens2}) {
    r->setText(QStringLiteral("датчик 1"));
    EXPECT_LE(r->sizeHint().width(), 69);
  }
  for (const char* value : {"-7.3", "150", "23.5", "99.9"})
    EXPECT_LE(tgp->tlx->fontMetrics().horizontalAdvance(QString::fromLatin1(value)), 24) << value;
  EXPECT_LE(tgp->gbpokaz->fontMetrics().horizontalAdvance(tgp->gbpokaz->title()) + 12, 197);

  // Markers: "|" in red on red, 2 x 13, drawn over the gauges.
  for (QLabel* m : {tgp->wlx, tgp->wrx, tgp->wly, tgp->wry, tgp->wlz, tgp->wrz}) {
    EXPECT_EQ(m->text(), QStringLiteral("|"));
    EXPECT_EQ(m->size(), QSize(2, 13));
    EXPECT_EQ(m->palette().color(QPalette::WindowText), clRed);
    EXPECT_EQ(background(m), clRed);
  }
  const QObjectList& z = tgp->gbpokaz->children();
  EXPECT_GT(z.indexOf(tgp->wlx), z.indexOf(tgp->gx));
  EXPECT_GT(z.indexOf(tgp->Label1), z.indexOf(tgp->gx));
  EXPECT_EQ(background(tgp->Label4), clBlue);
  EXPECT_EQ(background(tgp->Label5), clGreen);
  EXPECT_EQ(background(tgp->Label6), clRed);
  for (QWidget* w : std::initializer_list<QWidget*>{tgp->tlx, tgp->tly, tgp->tlz, tgp->Label1})
    EXPECT_EQ(background(w), clBtnFace());

  EXPECT_EQ(tgp->Timer1->objectName(), QStringLiteral("Timer1"));
  // Only closing the main window ends the program.
  EXPECT_TRUE(tgp->testAttribute(Qt::WA_QuitOnClose));
  for (QWidget* w : {static_cast<QWidget*>(ustan), static_cast<QWidget*>(graf),
                     static_cast<QWidget*>(drjoy), static_cast<QWidget*>(abaut)})
    EXPECT_FALSE(w->testAttribute(Qt::WA_QuitOnClose)) << w->objectName().toStdString();
}

TEST_F(MainWindow, ErrorAndAboutWindowsAsDesigned) {
  start();
  EXPECT_EQ(drjoy->objectName(), QStringLiteral("Tdrjoy"));
  EXPECT_EQ(drjoy->windowTitle(), QStringLiteral("Error"));
  EXPECT_EQ(drjoy->size(), QSize(358 - 8, 59 - 27));
  EXPECT_EQ(drjoy->Label1->geometry(), QRect(4, 8, 329, 13));
  EXPECT_EQ(drjoy->Label1->text(), QStringLiteral("Label1"));
  for (const char* text : {"Драйвер джойстика не установлен", "Неправильные параметры джойстика",
                           "Джойстик отключен", "Неизвестная ошибка с джойстиком"})
    EXPECT_LE(drjoy->Label1->fontMetrics().horizontalAdvance(QString::fromUtf8(text)), 329);
  EXPECT_EQ(abaut->objectName(), QStringLiteral("Tabaut"));
  EXPECT_EQ(abaut->windowTitle(), QStringLiteral("О програме"));
  EXPECT_EQ(abaut->size(), QSize(296 - 8, 132 - 27));
  EXPECT_EQ(abaut->Label1->geometry(), QRect(176, 72, 95, 13));
  EXPECT_LE(abaut->Label1->fontMetrics().horizontalAdvance(abaut->Label1->text()), 95);
  EXPECT_TRUE(abaut->Label1->text().contains(QStringLiteral("2026")));
}

TEST_F(MainWindow, TickShowsReadingsSensorsAndAlarms) {
  startWith(std::string(kFullCfg));
  // X = 0.5 * wYpos, Y = wXpos - 10, Z = 2 * wZpos + 5; X 10..30 and Z -60..200 alarmed.
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100, 3));
  pollTicks();
  EXPECT_EQ(errors, std::vector<QString>{});
  EXPECT_EQ(tgp->gx->progress(), 24);  // 23.5 rounds to even
  EXPECT_EQ(tgp->gy->progress(), 30);
  EXPECT_EQ(tgp->gz->progress(), 100);  // 205, clamped
  EXPECT_EQ(tgp->tlx->text(), QStringLiteral("23.5"));
  EXPECT_EQ(tgp->tly->text(), QStringLiteral("30"));
  EXPECT_EQ(tgp->tlz->text(), QStringLiteral("205"));
  EXPECT_EQ(tgp->tlx->size(), tgp->tlx->sizeHint());
  EXPECT_EQ(ustan->Label20->text(), QStringLiteral("47"));
  EXPECT_EQ(ustan->Label21->text(), QStringLiteral("40"));
  EXPECT_EQ(ustan->Label22->text(), QStringLiteral("100"));
  // Both buttons down: only sens2.
  EXPECT_FALSE(tgp->sens1->isChecked());
  EXPECT_TRUE(tgp->sens2->isChecked());
  EXPECT_EQ(background(tgp->Label1), clBtnFace());
  EXPECT_EQ(background(tgp->Label3), clRed);
  EXPECT_EQ(sounds.text(), "beep");

  // Button 1 alone, its signal switch on: sens2 goes out although it was the checked one.
  ustan->CheckBox7->setChecked(true);
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 70, 10, 1));
  sounds.requests.clear();
  pollTicks();
  EXPECT_TRUE(tgp->sens1->isChecked());
  EXPECT_FALSE(tgp->sens2->isChecked());
  EXPECT_EQ(background(tgp->Label1), clRed);  // 35 > 30
  EXPECT_EQ(background(tgp->Label3), clBtnFace());
  EXPECT_EQ(background(tgp->sens1), clRed);
  EXPECT_EQ(sounds.text(), "stop beep");

  // No button: the checked radio button is unchecked too.
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 70, 10, 0));
  pollTicks();
  EXPECT_FALSE(tgp->sens1->isChecked());
  EXPECT_FALSE(tgp->sens2->isChecked());
  EXPECT_EQ(background(tgp->sens1), clBtnFace());
}

TEST_F(MainWindow, TabAndShiftTabWalkAllFiveControlsInTheirOrder) {
  startWith(std::string(kFullCfg));
  tgp->show();
  QApplication::setActiveWindow(tgp);
  ASSERT_TRUE(QTest::qWaitForWindowActive(tgp));
  const std::vector<QWidget*> order = {tgp->Button1, tgp->Button2, tgp->sens1, tgp->sens2,
                                       tgp->Button3};
  auto walk = [&](bool forward) {
    std::vector<QWidget*> seen;
    for (size_t i = 0; i < order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                      forward ? Qt::NoModifier : Qt::ShiftModifier);
      seen.push_back(QApplication::focusWidget());
    }
    return seen;
  };
  // With either sensor checked or none: the checked radio button does not stand for the other.
  for (uint32_t buttons : {0u, 1u, 2u}) {
    joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100, buttons));
    pollTicks();
    tgp->Button1->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(walk(true), (std::vector<QWidget*>{tgp->Button2, tgp->sens1, tgp->sens2, tgp->Button3,
                                                 tgp->Button1}))
        << buttons;
    EXPECT_EQ(walk(false), (std::vector<QWidget*>{tgp->Button3, tgp->sens2, tgp->sens1,
                                                  tgp->Button2, tgp->Button1}))
        << buttons;
  }
}

TEST_F(MainWindow, TickListenersGetWhatEachTickReadAndLeft) {
  startWith(std::string(kFullCfg));
  std::vector<TickRecord> got;
  tgp->cycle().addTickListener([&got](const TickRecord& r) { got.push_back(r); });
  const auto before = std::chrono::system_clock::now();
  // A good tick: X 23.5 in range, Z 205 in alarm, button 2.
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100, 2));
  pollTicks();
  // A driver error: nothing read, the screen as it was.
  joystick.pushCode(JOYERR_UNPLUGGED);
  pollTicks();
  // A fault in channel Y (0/0): X is converted and kept, Y and Z are not, the alarms stay.
  Tcfg.ay = 0;
  Tcfg.y_fun = 0;
  Tcfg.cy = Tcfg.dy = Tcfg.by = 0;
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(9, 50, 100, 1));
  pollTicks();
  ASSERT_EQ(got.size(), 3u);

  const TickRecord& good = got[0];
  EXPECT_GE(good.time, before);
  EXPECT_EQ(good.code, 0u);
  EXPECT_EQ(good.joy.wYpos, 47u);
  EXPECT_EQ(good.joy.wButtons, 2u);
  EXPECT_EQ(good.converted, (std::array<bool, 3>{true, true, true}));
  EXPECT_EQ(good.t, (std::array<double, 3>{23.5, 30, 205}));
  EXPECT_EQ(good.alarm, (std::array<bool, 5>{false, false, true, false, false}));
  EXPECT_EQ(good.sensor, (std::array<bool, 2>{false, true}));
  EXPECT_TRUE(good.completed);
  EXPECT_EQ(good.fault, "");

  const TickRecord& error = got[1];
  EXPECT_EQ(error.code, JOYERR_UNPLUGGED);
  EXPECT_EQ(error.converted, (std::array<bool, 3>{}));
  EXPECT_EQ(error.t, good.t);
  EXPECT_EQ(error.alarm, good.alarm);
  EXPECT_EQ(error.sensor, good.sensor);
  EXPECT_FALSE(error.completed);  // ended at the driver error, without a fault
  EXPECT_EQ(error.fault, "");

  const TickRecord& fault = got[2];
  EXPECT_EQ(fault.code, 0u);
  EXPECT_EQ(fault.joy.wYpos, 50u);
  EXPECT_EQ(fault.converted, (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(fault.t, (std::array<double, 3>{25, 30, 205}));
  EXPECT_EQ(fault.alarm, good.alarm);
  EXPECT_EQ(fault.sensor, (std::array<bool, 2>{true, false}));  // set before the fault
  EXPECT_FALSE(fault.completed);
  EXPECT_EQ(fault.fault, "Invalid floating point operation");
}

TEST_F(MainWindow, ValueTextsTakeTheDecimalSeparatorAndALocaleChangeRefreshesIt) {
  startWith(std::string(kFullCfg));
  setDecimalSeparator(',');
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100, 0));
  pollTicks();
  EXPECT_EQ(tgp->tlx->text(), QStringLiteral("23,5"));
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(tgp, &change);
  EXPECT_EQ(decimalSeparator(), localeDecimalSeparator());
}

TEST_F(MainWindow, LimitMarkersAreNamedForScreenReadersAndStillShowABar) {
  startWith(std::string(kFullCfg));
  auto name = [](QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
  };
  const std::vector<std::pair<QLabel*, const char*>> expected = {
      {tgp->wlx, "печь: нижний предел 10"},      {tgp->wrx, "печь: верхний предел 30"},
      {tgp->wly, "вода: нижний предел 0"},       {tgp->wry, "вода: верхний предел 100"},
      {tgp->wlz, "<b>x</b>: нижний предел -60"}, {tgp->wrz, "<b>x</b>: верхний предел 200"}};
  for (const auto& [marker, text] : expected) {
    EXPECT_EQ(name(marker), QString::fromUtf8(text));
    EXPECT_EQ(marker->text(), QStringLiteral("|"));
  }
  // A new limit, a new separator and a new channel name are all said; an empty name is left out.
  setDecimalSeparator(',');
  Tcfg.xw1 = 5.5;
  tgp->limitmarks();
  EXPECT_EQ(name(tgp->wlx), QStringLiteral("печь: нижний предел 5,5"));
  tgp->setChannelCaption(ChannelX, "");
  EXPECT_EQ(name(tgp->wlx), QStringLiteral("нижний предел 5,5"));
  tgp->setChannelCaption(ChannelX, "печь 2");
  EXPECT_EQ(name(tgp->wrx), QStringLiteral("печь 2: верхний предел 30"));
}

TEST_F(MainWindow, GaugeAnnouncesItsChannelNameAndReading) {
  startWith(std::string(kFullCfg));
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100, 0));
  setDecimalSeparator(',');
  pollTicks();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tgp->gx);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::ProgressBar);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("печь"));
  EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("23,5"));
  QAccessibleValueInterface* value = a->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toInt(), 24);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 100);
  // The name follows the channel's caption.
  tgp->setChannelCaption(ChannelX, "вода 2");
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("вода 2"));
}

// The notices a screen reader's bridge gets, each with what the control said when it came: a
// gauge its value and reading, a label its name.
class ToldReadings : public MainWindow, public AccessibilityOutlet {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    setAccessibilityOutlet(this);
  }
  void TearDown() override {
    MainWindow::TearDown();
    setAccessibilityOutlet(nullptr);
  }
  bool active() const override { return true; }
  void send(QAccessibleEvent& event) override {
    told[event.object()].push_back(said(event.object()));
  }

  // What assistive technology reads from the control when it asks.
  static QString said(QObject* control) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    if (QAccessibleValueInterface* v = a->valueInterface())
      return QString::number(v->currentValue().toInt()) + QLatin1Char(' ') +
             a->text(QAccessible::Value);
    return a->text(QAccessible::Name);
  }

  std::map<QObject*, std::vector<QString>> told;
};

TEST_F(ToldReadings, ReadingsChangingAtEveryTickAreToldAFewTimesASecondAndTheLastOneAlways) {
  startWith(replaceKey(kFullCfg, "zader", "0"));  // the test ticks itself
  ustan->Label20->setText(QStringLiteral("0"));
  const std::vector<QObject*> controls = {tgp->gx,        tgp->gy,        tgp->gz,
                                          tgp->tlx,       tgp->tly,       tgp->tlz,
                                          ustan->Label20, ustan->Label21, ustan->Label22};
  // A reader that asked before the first tick.
  for (QObject* c : controls) said(c);
  auto shown = [](QObject* c) {
    if (auto* g = qobject_cast<BarGauge*>(c))
      return QString::number(g->progress()) + QLatin1Char(' ') + g->reading();
    return static_cast<QLabel*>(c)->text();
  };

  // 100 ticks in a second, every reading changing at each: X = 20 + i/2, Y = 10 + i,
  // Z = 5 + 2 (i mod 50).
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 100; ++i) {
    joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(20 + i, 40 + i, i % 50));
    pollTicks();
    for (QObject* c : controls) ASSERT_EQ(said(c), shown(c)) << c->objectName().toStdString();
    QTest::qWait(10);
  }
  EXPECT_EQ(tgp->tlx->text(), QStringLiteral("69.5"));
  EXPECT_EQ(ustan->Label20->text(), QStringLiteral("139"));
  // What is left over is told within one interval of the last change.
  QTest::qWait(ChangeNotice::kInterval + 100);
  // The first notice at once, then at most one per interval.
  const size_t most = static_cast<size_t>(clock.elapsed() / ChangeNotice::kInterval) + 1;
  for (QObject* c : controls) {
    const std::vector<QString>& notices = told[c];
    SCOPED_TRACE(c->objectName().toStdString());
    EXPECT_GE(notices.size(), 3u);
    EXPECT_LE(notices.size(), most);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), shown(c));
  }
  // The raw reading keeps its role and its description beside the text it says.
  QAccessibleInterface* raw = QAccessible::queryAccessibleInterface(ustan->Label20);
  EXPECT_EQ(raw->role(), QAccessible::StaticText);
  EXPECT_EQ(raw->text(QAccessible::Description), QStringLiteral("Текущее значение X"));

  // After an interval without notices a change is told as soon as its tick is over, with all
  // the tick changed.
  QTest::qWait(ChangeNotice::kInterval + 100);
  told.clear();
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(7, 8, 9));
  pollTicks();
  EXPECT_TRUE(told.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(told[tgp->tlx], std::vector<QString>{QStringLiteral("4")});
  EXPECT_EQ(told[tgp->gy], std::vector<QString>{QStringLiteral("0 -3")});
  EXPECT_EQ(told[ustan->Label22], std::vector<QString>{QStringLiteral("9")});
}

TEST_F(MainWindow, UnchangedReadingsTouchNoControl) {
  startWith(std::string(kFullCfg));
  tgp->show();
  ustan->show();
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100, 2));
  pollTicks();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tgp));
  QCoreApplication::processEvents();

  struct Counter : QObject {
    std::map<QString, int> events;
    bool eventFilter(QObject* o, QEvent* e) override {
      switch (e->type()) {
        case QEvent::Paint:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::PaletteChange:
          ++events[o->objectName()];
          break;
        default:
          break;
      }
      return false;
    }
  } counter;
  QList<QWidget*> watched = tgp->findChildren<QWidget*>();
  watched << ustan->Label20 << ustan->Label21 << ustan->Label22 << drjoy->Label1;
  for (QWidget* w : watched) w->installEventFilter(&counter);
  pollTicks(3);
  QCoreApplication::processEvents();
  for (QWidget* w : watched) w->removeEventFilter(&counter);
  EXPECT_TRUE(counter.events.empty()) << counter.events.begin()->first.toStdString();
}

TEST_F(MainWindow, GaugeClampsAndDrawsItsBarInsideTheFrame) {
  BarGauge g;
  g.resize(100, 13);
  const struct {
    long long value;
    int shown;
  } cases[] = {{-5, 0}, {0, 0}, {50, 50}, {100, 100}, {150, 100}, {(1LL << 32) + 50, 100}};
  for (const auto& c : cases) {
    g.setProgress(c.value);
    EXPECT_EQ(g.progress(), c.shown) << c.value;
  }
  g.setProgress(50);
  const QImage image = g.grab().toImage();
  ASSERT_EQ(image.size(), QSize(100, 13));
  auto at = [&](int x, int y) { return QColor(image.pixel(x, y)); };
  EXPECT_EQ(at(0, 6), QColor(Qt::black));  // frame
  EXPECT_EQ(at(99, 6), QColor(Qt::black));
  EXPECT_EQ(at(50, 0), QColor(Qt::black));
  EXPECT_EQ(at(1, 6), clBlue);  // half the inner 98 pixels
  EXPECT_EQ(at(49, 6), clBlue);
  EXPECT_EQ(at(50, 6), QColor(Qt::white));
  EXPECT_EQ(at(98, 11), QColor(Qt::white));
}

TEST_F(MainWindow, ErrorWindowComesAndGoesWithTheDriversCodes) {
  startWith(std::string(kFullCfg));
  const struct {
    uint32_t code;
    bool closeFirst;
    bool visible;
    const char* text;
  } steps[] = {
      {165, false, false, "Неизвестная ошибка с джойстиком"},  // hidden stays hidden
      {167, false, true, "Джойстик отключен"},
      {165, false, true, "Неизвестная ошибка с джойстиком"},  // shown stays shown
      {JOYERR_NOERROR, false, false, "Неизвестная ошибка с джойстиком"},
      {6, false, true, "Драйвер джойстика не установлен"},
      {167, true, true, "Джойстик отключен"},  // closed by the user, back at the next tick
      {11, false, true, "Неправильные параметры джойстика"},
      {JOYERR_NOERROR, false, false, "Неправильные параметры джойстика"},
  };
  for (const auto& s : steps) {
    if (s.closeFirst) drjoy->close();
    if (s.code == JOYERR_NOERROR)
      joystick.push(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100));
    else
      joystick.pushCode(s.code);
    pollTicks();
    EXPECT_EQ(drjoy->isVisible(), s.visible) << s.code;
    EXPECT_EQ(drjoy->Label1->text(), QString::fromUtf8(s.text)) << s.code;
  }
  EXPECT_EQ(errors, std::vector<QString>{});
}

TEST_F(MainWindow, RepeatingFaultIsReportedOnceUntilACleanTickOrAnApply) {
  startWith(std::string());
  Tcfg.bx = Tcfg.cx = Tcfg.dx = 0;  // channel X: 0 / 0
  Tcfg.x_fun = 0;
  pollTicks(5);
  EXPECT_EQ(errors, std::vector<QString>{kInvalid});
  EXPECT_TRUE(tgp->Timer1->isRunning());
  // The sensors were already set when the tick faulted; the gauge was not.
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 0, 0, 1));
  pollTicks();
  EXPECT_TRUE(tgp->sens1->isChecked());
  EXPECT_EQ(tgp->tlx->text(), QStringLiteral("tlx"));
  // A tick without the fault (here a driver error) lets the next one be reported.
  joystick.pushCode(JOYERR_UNPLUGGED);
  pollTicks(3);
  EXPECT_EQ(errors.size(), 2u);
  forgetRepeatedErrors();  // what Apply does
  pollTicks(2);
  EXPECT_EQ(errors.size(), 3u);
  Tcfg.bx = 1;  // another fault is another report at once
  pollTicks(2);
  EXPECT_EQ(errors.back(), QStringLiteral("Floating point division by zero."));
  EXPECT_EQ(errors.size(), 4u);
}

TEST_F(MainWindow, PollingGoesOnWhileTheErrorReportIsUp) {
  // Channel Y faults (0 / 0) on every tick of a 40 ms poll from the first one on.
  startWith(replaceKey(replaceKey(std::string(kFullCfg), "zader", "40"), "y_fun", "0"));
  Tcfg.ay = Tcfg.by = Tcfg.cy = Tcfg.dy = 0;
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(40, 47, 100, 0));
  int readsBefore = -1, readsUnderBox = -1;
  QString shownUnderBox;
  onError = [&](const QString&) {
    // The fault goes on under the box for a while: no second box.
    readsBefore = joystick.reads();
    QTest::qWait(300);
    // Then the cause is mended, still under the box: the next ticks show good readings.
    Tcfg.y_fun = 1;
    Tcfg.ay = 1;
    joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(60, 47, 100, 0));
    QTest::qWait(300);
    readsUnderBox = joystick.reads() - readsBefore;
    shownUnderBox = tgp->tly->text();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 2000));
  EXPECT_EQ(errors, std::vector<QString>{kInvalid});
  // About 15 ticks in 600 ms, each reading twice once it succeeds.
  EXPECT_GT(readsUnderBox, 10);
  EXPECT_EQ(shownUnderBox, QStringLiteral("60"));
  EXPECT_EQ(tgp->gy->progress(), 60);
}

TEST_F(MainWindow, ACaptionSaysSoWhileAReportedFaultGoesOn) {
  startWith(std::string(kFullCfg));
  const QString title = QStringLiteral("Kalorix");
  Tcfg.y_fun = 0;
  Tcfg.ay = Tcfg.by = Tcfg.cy = Tcfg.dy = 0;
  QString whileUp;
  onError = [&](const QString&) {
    // While its report is up the box says it; a repeat changes nothing.
    pollTicks(2);
    whileUp = tgp->windowTitle();
  };
  pollTicks();
  EXPECT_EQ(whileUp, title);
  EXPECT_EQ(tgp->windowTitle(), title);  // the first repeat after the box comes with the next tick
  pollTicks();
  EXPECT_EQ(tgp->windowTitle(),
            QStringLiteral("Kalorix — нет показаний: Invalid floating point operation."));
  // Another fault is reported anew; once that box is closed, its message is the one shown.
  onError = nullptr;
  Tcfg.by = 1;
  pollTicks();
  EXPECT_EQ(errors.back(), QStringLiteral("Floating point division by zero."));
  pollTicks();
  EXPECT_EQ(tgp->windowTitle(),
            QStringLiteral("Kalorix — нет показаний: Floating point division by zero."));
  // The first tick that completes takes it back.
  Tcfg.y_fun = 1;
  Tcfg.ay = 1;
  pollTicks();
  EXPECT_EQ(tgp->windowTitle(), title);
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(MainWindow, AReadingIsDrawnOverItsColourKeyWhereTheyMeet) {
  startWith(std::string(kFullCfg));
  tgp->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tgp));
  // Pixels of `colour` in columns 176 up to `right` (the key stands at 176..181 in the group
  // box) on the 13 rows from `top`.
  auto count = [&](int top, int right, auto match) {
    const QImage shot = tgp->gbpokaz->grab().toImage();
    int n = 0;
    for (int y = top; y < top + 13; ++y)
      for (int x = 176; x < right; ++x) n += match(shot.pixel(x, y));
    return n;
  };
  auto is = [](QRgb colour) { return [colour](QRgb p) { return p == colour; }; };
  // Text is drawn smoothed: its ink is any dark pixel that is not the key's colour.
  auto ink = [](QRgb colour) { return [colour](QRgb p) { return p != colour && qGray(p) < 128; }; };
  const QRgb blue = qRgb(0, 0, 255), green = qRgb(0, 128, 0), red = qRgb(255, 0, 0);
  // A short reading leaves the key as it is.
  tgp->setValueText(ChannelX, "5");
  EXPECT_GT(count(16, 182, is(blue)), 6 * 13 / 2);
  // Longer ones reach into the key and are drawn whole over it: none of the key's colour where
  // the reading is, and its last digit's ink there.
  tgp->setValueText(ChannelX, "-1000,5");
  tgp->setValueText(ChannelY, "100,5");
  tgp->setValueText(ChannelZ, "-123,4");
  for (const auto& [label, top, colour] :
       {std::tuple{tgp->tlx, 16, blue}, std::tuple{tgp->tly, 32, green},
        std::tuple{tgp->tlz, 48, red}}) {
    const int right = label->x() + label->width();
    ASSERT_GT(right, 177) << label->text().toStdString();
    EXPECT_EQ(count(top, std::min(right, 182), is(colour)), 0) << label->text().toStdString();
    EXPECT_GT(count(top, right, ink(colour)), 0) << label->text().toStdString();
  }
}

TEST_F(MainWindow, ButtonsShowAndHideTheOtherWindows) {
  startWith(std::string(kFullCfg));
  tgp->show();
  tgp->Button1->click();
  EXPECT_TRUE(graf->isVisible());
  EXPECT_TRUE(graf->Timer1->enabled());
  tgp->Button1->click();
  EXPECT_FALSE(graf->isVisible());
  EXPECT_FALSE(graf->Timer1->enabled());
  tgp->Button1->click();
  EXPECT_TRUE(graf->isVisible());
  EXPECT_TRUE(graf->Timer1->enabled());
  // Closed with its close box the chart stays enabled.
  graf->close();
  EXPECT_TRUE(graf->Timer1->enabled());

  tgp->Button2->click();
  EXPECT_TRUE(ustan->isVisible());
  ustan->Edit23->setText(QStringLiteral("7"));
  tgp->Button2->click();
  EXPECT_FALSE(ustan->isVisible());
  EXPECT_EQ(tgp->Timer1->interval(), 250);  // hiding applies nothing
  tgp->Button2->click();
  EXPECT_EQ(ustan->Edit23->text(), QStringLiteral("7"));  // nor refreshes the entries

  tgp->Button3->click();
  EXPECT_TRUE(abaut->isVisible());
  tgp->Button3->click();
  EXPECT_TRUE(abaut->isVisible());
  abaut->close();
  EXPECT_FALSE(abaut->isVisible());
  tgp->Button3->click();
  EXPECT_TRUE(abaut->isVisible());
  EXPECT_EQ(errors, std::vector<QString>{});
}

}  // namespace

TEST_F(MainWindow, LongSensorCaptionsNeverCoverEachOtherOrLeaveTheGroupBox) {
  std::string content = replaceKey(kFullCfg, "name_s1", "датчик номер один, длинный");
  startWith(replaceKey(content, "name_s2", "датчик номер два, тоже длинный"));
  EXPECT_EQ(tgp->sens1->text(), QStringLiteral("датчик номер один, длинный"));
  EXPECT_LE(tgp->sens1->geometry().right(), tgp->sens2->x() - 1);
  EXPECT_LE(tgp->sens2->geometry().right(), tgp->gbpokaz->width() - 1);
  EXPECT_EQ(tgp->sens1->height(), 17);
  // A short caption keeps the designed size.
  tgp->setSensorCaption(0, "a");
  EXPECT_EQ(tgp->sens1->size(), QSize(69, 17));
}

// What assistive technology reads as a control's description.
QString described(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
}

// An open thermistor on channel X, watched with no delays: after 3 ticks at the top rail its
// value shows ----, the tooltip and the description say why and since when (before the extremes
// they always give), the caption names the channel and its alarm sounds instead of its limits';
// a valid reading ends it all.
TEST_F(MainWindow, AFaultedSensorShowsNoTemperatureSaysWhyAndRaisesItsAlarm) {
  startWith(std::string(kFullCfg) +
            "[sensors]\nwatch_x=1\nfault_delay=0\nnorm_delay=0\nfault_alarm=1\n");
  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 65535, 0));
  pollTicks(2);
  EXPECT_EQ(tgp->tlx->text(), QStringLiteral("32767.5"));
  EXPECT_TRUE(tgp->tlx->toolTip().startsWith(QStringLiteral("мин ")))
      << tgp->tlx->toolTip().toStdString();
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  pollTicks(1);
  EXPECT_EQ(tgp->tlx->text(), QStringLiteral("----"));
  EXPECT_EQ(tgp->gx->reading(), QStringLiteral("----"));
  const QRegularExpression why(QStringLiteral(
      "^Датчик неисправен: показание у верхнего предела \\(65535\\) с \\d\\d:\\d\\d:\\d\\d$"));
  const QString fault = tgp->tlx->toolTip().section(QLatin1Char('\n'), 0, 0);
  EXPECT_TRUE(why.match(fault).hasMatch()) << tgp->tlx->toolTip().toStdString();
  EXPECT_TRUE(tgp->tlx->toolTip().section(QLatin1Char('\n'), 1).startsWith(QStringLiteral("мин ")));
  EXPECT_EQ(described(tgp->tlx), tgp->tlx->toolTip());
  EXPECT_EQ(tgp->gx->accessibleDescription(), fault);
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — неисправен датчик X"));
  tgp->caption().setRecording(true);
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix — запись, неисправен датчик X"));
  tgp->caption().setRecording(false);
  EXPECT_EQ(background(tgp->Label1), clRed);
  // Two limit alarms, then the fault's: the critical-stop sound of channel X each time.
  EXPECT_EQ(sounds.text(), "stop stop stop");
  EXPECT_EQ(tgp->gx->progress(), 100);

  joystick.setFallback(JOYERR_NOERROR, FakeJoystick::record(0, 40, 0));
  pollTicks(1);
  EXPECT_EQ(tgp->tlx->text(), QStringLiteral("20"));
  EXPECT_TRUE(tgp->tlx->toolTip().startsWith(QStringLiteral("мин ")))
      << tgp->tlx->toolTip().toStdString();
  EXPECT_EQ(described(tgp->tlx), tgp->tlx->toolTip());
  EXPECT_EQ(tgp->gx->accessibleDescription(), QString());
  EXPECT_EQ(tgp->windowTitle(), QStringLiteral("Kalorix"));
  EXPECT_EQ(background(tgp->Label1), clBtnFace());
}
