#include "ui/windows/calibrationwindow.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "config/calibrationsection.h"
#include "measurement/boiling.h"
#include "measurement/numbers.h"
#include "row_name.h"
#include "ui/modal_helpers.h"
#include "ui/ui_fixture.h"
#include "ui/widgets/pointstable.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Channel X converts with kind 0 and c = d = 0 here, so a transfer always changes something.
const std::string kCfg = replaceKey(kFullCfg, "x_fun", "0");

// The window set with the assistant on a clock of the test's own: every poll tick is 1/8 s.
class CalibrationTest : public UiFixture {
 protected:
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(cfg, std::filesystem::perms::owner_all, ec);
    UiFixture::TearDown();
  }
  void start(const std::string& content = kCfg) {
    writeCfg(content);
    UiFixture::start();
    k = set->windows().calibration;
    ASSERT_NE(k, nullptr);
    k->setClock([this] { return clock; });
  }
  void open(int channel = 0) {
    k->openFor(channel);
    ASSERT_TRUE(k->isVisible());
  }
  // One poll tick whose two reads give `record`, or whose first read fails with `code`.
  void tick(const JoyInfo& record) {
    clock += 0.125;
    joystick.push(JOYERR_NOERROR, record);
    joystick.push(JOYERR_NOERROR, record);
    pollTicks();
  }
  void failingTick(uint32_t code) {
    clock += 0.125;
    joystick.pushCode(code);
    pollTicks();
  }
  // Captures a point at `reference` °C over the default 5 s, tick i reading `reading(i)` on
  // the Y axis (channel X); returns the ticks it took.
  int capture(const QString& reference, const std::function<uint32_t(int)>& reading) {
    k->referenceEdit->setText(reference);
    QTest::mouseClick(k->captureButton, Qt::LeftButton);
    int i = 0;
    while (k->capturing() && i < 1000) tick(FakeJoystick::record(7, reading(i++), 9));
    return i;
  }
  QString status() const { return k->statusLabel->text(); }
  // Two points of t = 0.025*x - 25 on channel X, as t=a*x+b.
  void captureALine() {
    k->kindBox->setCurrentIndex(1);
    capture(QStringLiteral("0"), [](int) { return 1000u; });
    capture(QStringLiteral("100"), [](int) { return 5000u; });
  }

  Tkalib* k = nullptr;
  double clock = 100;
};

struct ChannelCase {
  const char* name;
  int channel;
  uint32_t expected;  // of the record X 1111, Y 2222, Z 3333
};
class ChannelAxis : public CalibrationTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelAxis, ConstantAxisGivesItsReadingNoSpreadAndEveryTick) {
  const ChannelCase& c = GetParam();
  start();
  open(c.channel);
  EXPECT_EQ(k->channelBox->currentIndex(), c.channel);
  k->referenceEdit->setText(QStringLiteral("20"));
  QTest::mouseClick(k->captureButton, Qt::LeftButton);
  EXPECT_EQ(k->captureButton->text(), QStringLiteral("Оста&новить"));
  int ticks = 0;
  while (k->capturing() && ticks < 100) {
    tick(FakeJoystick::record(1111, 2222, 3333));
    ++ticks;
    if (ticks == 20) {
      EXPECT_EQ(k->captureProgress->value(), 50);
    }
  }
  EXPECT_EQ(ticks, 40);  // 5 s of 1/8 s ticks
  ASSERT_EQ(k->points().size(), 1u);
  const CalibrationPoint& p = k->points()[0];
  EXPECT_EQ(p.reading, c.expected);
  EXPECT_EQ(p.sd, 0);
  EXPECT_EQ(p.samples, 40u);
  EXPECT_EQ(p.reference, 20);
  EXPECT_TRUE(p.used);
  EXPECT_EQ(k->pointsTable->item(0, 1)->text(), QString::number(c.expected));
  EXPECT_EQ(k->pointsTable->item(0, 3)->text(), QStringLiteral("40"));
  EXPECT_TRUE(k->readingLabel->text().startsWith(QStringLiteral("Показание сейчас: ") +
                                                 QString::number(c.expected)))
      << k->readingLabel->text().toStdString();
  EXPECT_EQ(k->captureButton->text(), QStringLiteral("&Снять точку"));
}

const ChannelCase kChannels[] = {
    {"X_reads_the_Y_axis", 0, 2222},
    {"Y_reads_the_X_axis", 1, 1111},
    {"Z_reads_the_Z_axis", 2, 3333},
};
INSTANTIATE_TEST_SUITE_P(CalibrationTest, ChannelAxis, ::testing::ValuesIn(kChannels), ByRowName());

TEST_F(CalibrationTest, AlternatingAxisGivesTheMeanAndSpreadOfItsTwoValues) {
  start();
  open();
  EXPECT_EQ(capture(QStringLiteral("0"), [](int i) { return i % 2 ? 1010u : 1000u; }), 40);
  ASSERT_EQ(k->points().size(), 1u);
  EXPECT_DOUBLE_EQ(k->points()[0].reading, 1005);
  EXPECT_NEAR(k->points()[0].sd, std::sqrt(40 * 25.0 / 39), 1e-12);
  EXPECT_EQ(k->pointsTable->item(0, 2)->text(), QStringLiteral("5.1"));
  EXPECT_FALSE(status().contains(QStringLiteral("ещё меняется")));
}

TEST_F(CalibrationTest, RampIsKeptButFlaggedAsStillMoving) {
  start();
  open();
  capture(QStringLiteral("0"), [](int i) { return 1000u + 10u * i; });
  ASSERT_EQ(k->points().size(), 1u);
  EXPECT_TRUE(status().startsWith(
      QStringLiteral("Показание ещё меняется: за 4.9 с оно ушло на 390. Подождите и снимите "
                     "точку заново.")))
      << status().toStdString();
}

TEST_F(CalibrationTest, DriverErrorMidCaptureTakesNoPoint) {
  start();
  open();
  k->referenceEdit->setText(QStringLiteral("0"));
  QTest::mouseClick(k->captureButton, Qt::LeftButton);
  for (int i = 0; i < 10; ++i) tick(FakeJoystick::record(0, 1000, 0));
  failingTick(JOYERR_UNPLUGGED);
  EXPECT_FALSE(k->capturing());
  EXPECT_TRUE(k->points().empty());
  EXPECT_TRUE(
      status().startsWith(QStringLiteral("Джойстик отключен во время съёмки: точка не снята.")))
      << status().toStdString();
  EXPECT_EQ(k->captureButton->text(), QStringLiteral("&Снять точку"));
  EXPECT_EQ(k->captureProgress->value(), 0);
}

TEST_F(CalibrationTest, StoppedPollDisablesCaptureUntilItRunsAgain) {
  start();
  tgp->setPollInterval(0);
  open();
  EXPECT_FALSE(k->captureButton->isEnabled());
  EXPECT_TRUE(status().startsWith(
      QStringLiteral("Опрос остановлен («Время опроса, мс» = 0): показаний нет.")));
  tgp->setPollInterval(250);
  EXPECT_TRUE(QTest::qWaitFor([&] { return k->captureButton->isEnabled(); }, 2000));
  EXPECT_FALSE(status().contains(QStringLiteral("Опрос остановлен")));
}

TEST_F(CalibrationTest, ClosingWithEscStopsTheCapture) {
  start();
  open();
  k->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(k));
  QTest::mouseClick(k->captureButton, Qt::LeftButton);
  for (int i = 0; i < 5; ++i) tick(FakeJoystick::record(0, 1000, 0));
  QTest::keyClick(k->captureButton, Qt::Key_Escape);
  EXPECT_FALSE(k->isVisible());
  EXPECT_FALSE(k->capturing());
  for (int i = 0; i < 50; ++i) tick(FakeJoystick::record(0, 1000, 0));
  EXPECT_TRUE(k->points().empty());
}

TEST_F(CalibrationTest, MinimisingGoesOnCapturing) {
  start();
  open();
  k->referenceEdit->setText(QStringLiteral("0"));
  QTest::mouseClick(k->captureButton, Qt::LeftButton);
  for (int i = 0; i < 5; ++i) tick(FakeJoystick::record(0, 1000, 0));
  k->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(k->capturing());
  for (int i = 0; i < 50; ++i) tick(FakeJoystick::record(0, 1000, 0));
  EXPECT_EQ(k->points().size(), 1u);
}

TEST_F(CalibrationTest, SwitchingTheChannelWithPointsAsksFirst) {
  start();
  open();
  capture(QStringLiteral("0"), [](int) { return 1000u; });
  ASSERT_EQ(k->points().size(), 1u);
  k->channelBox->setFocus();

  QString asked;
  whenModal([&](QWidget* m) { asked = static_cast<QMessageBox*>(m)->text(); }, Qt::Key_Escape);
  QTest::keyClick(k->channelBox, Qt::Key_Down);
  EXPECT_EQ(asked, QStringLiteral("Точки канала X будут потеряны. Продолжить?"));
  EXPECT_EQ(k->channel(), 0);
  EXPECT_EQ(k->channelBox->currentIndex(), 0);
  EXPECT_EQ(k->points().size(), 1u);

  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
  });
  QTest::keyClick(k->channelBox, Qt::Key_Down);
  EXPECT_EQ(k->channel(), 1);
  EXPECT_TRUE(k->points().empty());
}

// Points read back from cfg.ini are not lost by a switch: they stay in their section.
TEST_F(CalibrationTest, StoredPointsSwitchWithoutAsking) {
  std::string text = kCfg;
  StoredCalibration s;
  s.kind = 1;
  s.points = {{0, 1000, 0.5, 5000, true}, {100, 5000, 0.5, 5000, true}};
  s.coefficients = {0.025, -25, 0, 0};
  s.time = "2025-03-14T09:26:53+03:00";
  writeCalibrationSection(text, 0, s);
  start(text);
  bool asked = false;
  auto answerNo = [&] {
    QTimer::singleShot(300, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        asked = true;
        box->button(QMessageBox::No)->click();
      }
    });
  };
  // The first opening is for Y (Ctrl+K in its column): X's stored points are not in the way.
  answerNo();
  open(1);
  EXPECT_FALSE(asked);
  EXPECT_EQ(k->channel(), 1);
  QTest::qWait(350);

  open(0);
  ASSERT_EQ(k->points().size(), 2u);
  answerNo();
  open(2);
  EXPECT_FALSE(asked);
  EXPECT_EQ(k->channel(), 2);
  QTest::qWait(350);

  // A point taken since they were read is what a switch would lose.
  open(0);
  capture(QStringLiteral("50"), [](int) { return 3000u; });
  ASSERT_EQ(k->points().size(), 3u);
  answerNo();
  open(2);
  EXPECT_TRUE(asked);
  EXPECT_EQ(k->channel(), 0);
  EXPECT_EQ(k->points().size(), 3u);
}

TEST_F(CalibrationTest, EveryChangeRefitsTickBoxesAndFormula) {
  start();
  open();
  k->kindBox->setCurrentIndex(1);
  capture(QStringLiteral("0"), [](int) { return 1000u; });
  EXPECT_TRUE(status().contains(QStringLiteral("Нужно точек: 2 (отмечено «В расчёт»: 1).")));
  EXPECT_FALSE(k->transferButton->isEnabled());
  capture(QStringLiteral("100"), [](int) { return 5000u; });
  capture(QStringLiteral("49"), [](int) { return 3000u; });
  EXPECT_TRUE(k->transferButton->isEnabled());
  EXPECT_FALSE(k->result().exact);

  // The third point as a check point: an exact fit through two, told by the third's residual.
  k->pointsTable->item(2, 5)->setCheckState(Qt::Unchecked);
  EXPECT_TRUE(k->result().exact);
  EXPECT_FALSE(k->points()[2].used);
  EXPECT_EQ(k->resultEdits[0]->text(), QStringLiteral("0.025"));
  EXPECT_EQ(k->resultEdits[1]->text(), QStringLiteral("-25"));
  EXPECT_EQ(k->pointsTable->item(2, 4)->text(), QStringLiteral("1"));

  // A typed reference moves the fit.
  k->pointsTable->item(1, 0)->setText(QStringLiteral("200"));
  EXPECT_EQ(k->resultEdits[0]->text(), QStringLiteral("0.05"));
  EXPECT_EQ(k->pointsTable->item(2, 4)->text(), QStringLiteral("51"));

  k->kindBox->setCurrentIndex(2);
  EXPECT_TRUE(status().contains(QStringLiteral("Для t=a+(x-c)*(x-c)/b нужны три точки.")));
  EXPECT_FALSE(k->transferButton->isEnabled());
  EXPECT_TRUE(k->resultEdits[0]->text().isEmpty());
}

struct BoilCase {
  const char* name;
  const char* pressure;  // typed over the default; null: left as it is
  const char* altitude;  // typed; null: none
  double hpa;
};
class Boiling : public CalibrationTest, public ::testing::WithParamInterface<BoilCase> {};

TEST_P(Boiling, TheDialogWritesTheBoilingPointAtTheStationPressureOrAltitude) {
  const BoilCase& c = GetParam();
  setDecimalSeparator(',');
  start();
  open();
  QString shown;
  whenModal(
      [&](QWidget* dialog) {
        auto* pressure = dialog->findChild<QLineEdit*>(QStringLiteral("pressureEdit"));
        auto* altitude = dialog->findChild<QLineEdit*>(QStringLiteral("altitudeEdit"));
        ASSERT_NE(pressure, nullptr);
        ASSERT_NE(altitude, nullptr);
        EXPECT_EQ(pressure->text(), QStringLiteral("1013,25"));
        if (c.pressure) pressure->setText(QString::fromUtf8(c.pressure));
        if (c.altitude) altitude->setText(QString::fromUtf8(c.altitude));
        shown = dialog->findChild<QLabel*>(QStringLiteral("boilingLabel"))->text();
      },
      Qt::Key_Return);
  QTest::mouseClick(k->boilButton, Qt::LeftButton);
  const QString expected = QString::fromStdString(boilingPointText(c.hpa, ','));
  if (c.hpa == 1013.25) {
    EXPECT_EQ(expected, QStringLiteral("99,97"));
  }
  EXPECT_EQ(k->referenceEdit->text(), expected);
  EXPECT_EQ(shown, QStringLiteral("Точка кипения: ") + expected + QStringLiteral(" °C"));
}

const BoilCase kBoiling[] = {
    {"standard_pressure", nullptr, nullptr, 1013.25},
    {"station_pressure", "950", nullptr, 950},
    {"altitude_in_place_of_the_pressure", nullptr, "1500", stationPressureHpa(1500)},
};
INSTANTIATE_TEST_SUITE_P(CalibrationTest, Boiling, ::testing::ValuesIn(kBoiling), ByRowName());

TEST_F(CalibrationTest, IceWritesZero) {
  start();
  open();
  k->referenceEdit->setText(QStringLiteral("12"));
  QTest::mouseClick(k->iceButton, Qt::LeftButton);
  EXPECT_EQ(k->referenceEdit->text(), QStringLiteral("0"));
}

struct SeparatorCase {
  const char* name;
  char separator;
};
class Transfer : public CalibrationTest, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(Transfer, WritesTheSettingsTextsAndApplySavesThePointsBesideAnUnchangedSome) {
  const char sep = GetParam().separator;
  setDecimalSeparator(sep);
  start();
  const std::string original = readCfg();
  const CfgRecord before = Tcfg;
  open();
  k->kindBox->setCurrentIndex(1);
  capture(QStringLiteral("0"), [](int) { return 1000u; });
  capture(QStringLiteral("100"), [](int) { return 5000u; });
  ASSERT_TRUE(k->transferButton->isEnabled()) << status().toStdString();
  const QString c = ustan->Edit3->text(), d = ustan->Edit4->text();
  QTest::mouseClick(k->transferButton, Qt::LeftButton);

  EXPECT_EQ(ustan->ComboBox1->currentIndex(), 1);
  EXPECT_EQ(ustan->Edit1->text().toStdString(), formatFloat(0.025, sep));
  EXPECT_EQ(ustan->Edit2->text(), QStringLiteral("-25"));
  EXPECT_EQ(ustan->Edit3->text(), c);
  EXPECT_EQ(ustan->Edit4->text(), d);
  EXPECT_TRUE(ustan->isVisible());
  EXPECT_EQ(ustan->focusWidget(), ustan->Button2);
  EXPECT_TRUE(status().endsWith(QStringLiteral(
      "Коэффициенты перенесены в столбец X окна «Настройка». Нажмите «Применить», чтобы они "
      "вступили в силу и сохранились.")));
  EXPECT_EQ(Tcfg.x_fun, before.x_fun);
  EXPECT_EQ(Tcfg.ax, before.ax);
  EXPECT_EQ(Tcfg.bx, before.bx);
  EXPECT_EQ(readCfg(), original);

  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Tcfg.x_fun, 1);
  EXPECT_EQ(Tcfg.ax, 0.025);
  const std::string saved = readCfg();
  const std::optional<StoredCalibration> stored = readCalibrationSection(saved, 0);
  ASSERT_TRUE(stored.has_value()) << saved;
  EXPECT_EQ(stored->kind, 1);
  ASSERT_EQ(stored->points.size(), 2u);
  EXPECT_EQ(stored->points[1].reference, 100);
  EXPECT_EQ(stored->points[1].reading, 5000);
  EXPECT_EQ(stored->points[1].samples, 40u);
  EXPECT_EQ(stored->coefficients[0], 0.025);
  EXPECT_EQ(stored->coefficients[1], -25);
  EXPECT_FALSE(readCalibrationSection(saved, 1).has_value());
  // The sections are written once: another Apply leaves them as they are.
  const std::string section = saved.substr(saved.find("[calibration_x]"));
  ustan->Edit5->setText(QStringLiteral("7"));
  ustan->Button2Click();
  EXPECT_EQ(readCfg().substr(readCfg().find("[calibration_x]")), section);

  // [SOME] as an Apply of the same entries without the assistant writes it.
  stop();
  writeCfg(original);
  UiFixture::start();
  ustan->ComboBox1->setCurrentIndex(1);
  ustan->Edit1->setText(QString::fromStdString(formatFloat(0.025, sep)));
  ustan->Edit2->setText(QStringLiteral("-25"));
  ustan->Button2Click();
  EXPECT_EQ(saved.substr(0, saved.find("[calibration_x]")), readCfg());
}

// The section keeps the scale of the axis its points were taken on, so that a later start on
// another scale is caught; points taken on two scales keep none.
TEST_F(CalibrationTest, ThePointsKeepTheScaleOfTheAxisTheyWereTakenOn) {
  const AxisScale node1023{AxisScale::Source::Node, 0, 1023};
  const struct {
    const char* name;
    AxisScale second;  // the scale of the second point's capture
    std::optional<AxisScale> kept;
  } cases[] = {{"one scale", node1023, node1023},
               {"two scales", {AxisScale::Source::Node, 0, 1100}, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    open(0);
    joystick.scales[1] = node1023;  // channel X reads the Y axis
    k->kindBox->setCurrentIndex(1);
    capture(QStringLiteral("0"), [](int) { return 1000u; });
    joystick.scales[1] = c.second;
    capture(QStringLiteral("100"), [](int) { return 5000u; });
    QTest::mouseClick(k->transferButton, Qt::LeftButton);
    QTest::mouseClick(ustan->Button2, Qt::LeftButton);
    const std::optional<StoredCalibration> stored = readCalibrationSection(readCfg(), 0);
    ASSERT_TRUE(stored.has_value()) << readCfg();
    EXPECT_EQ(stored->scale, c.kept);
    stop();
  }
}

const SeparatorCase kSeparators[] = {{"point", '.'}, {"comma", ','}};
INSTANTIATE_TEST_SUITE_P(CalibrationTest, Transfer, ::testing::ValuesIn(kSeparators), ByRowName());

TEST_F(CalibrationTest, FailedApplyKeepsThePointsPendingForTheNext) {
  start();
  open();
  k->kindBox->setCurrentIndex(1);
  capture(QStringLiteral("0"), [](int) { return 1000u; });
  capture(QStringLiteral("100"), [](int) { return 5000u; });
  QTest::mouseClick(k->transferButton, Qt::LeftButton);
  const std::string original = readCfg();
  std::filesystem::permissions(cfg, std::filesystem::perms::owner_read);
  ustan->Button2Click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(readCfg(), original);
  EXPECT_TRUE(ustan->pendingCalibration(0).has_value());

  std::filesystem::permissions(
      cfg, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ustan->Button2Click();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(readCalibrationSection(readCfg(), 0).has_value());
  EXPECT_FALSE(ustan->pendingCalibration(0).has_value());
}

TEST_F(CalibrationTest, PlainApplyKeepsStoredSectionsByteForByte) {
  const std::string tail =
      "[calibration_y]\nkind=1\npoints=0\na=2\nb=-10\nc=0\nd=0\n"
      "time=2025-03-14T09:26:53+03:00\n; mine\n[other]\nkey=value\n";
  start(kCfg + tail);
  ustan->Edit1->setText(QStringLiteral("3"));
  ustan->Button2Click();
  const std::string saved = readCfg();
  EXPECT_NE(saved.find("ax=3\n"), std::string::npos);
  ASSERT_NE(saved.find("[calibration_y]"), std::string::npos);
  EXPECT_EQ(saved.substr(saved.find("[calibration_y]")), tail);
}

struct StoredCase {
  const char* name;
  double storedA;  // [SOME] has ay=1, by=-10 and kind 1
  bool differs;
};
class Stored : public CalibrationTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(Stored, OpeningLoadsTheChannelsPointsAndSaysWhenTheSettingsDiffer) {
  std::string text = kCfg;
  StoredCalibration s;
  s.kind = 1;
  s.points = {{0, 10, 0.5, 5000, true}, {100, 110, 0.5, 5000, true}, {50, 60, 1, 20, false}};
  s.coefficients = {GetParam().storedA, -10, 0, 0};
  s.time = "2025-03-14T09:26:53+03:00";
  writeCalibrationSection(text, 1, s);
  start(text);
  open(1);
  ASSERT_EQ(k->points().size(), 3u);
  EXPECT_FALSE(k->points()[2].used);
  EXPECT_EQ(k->pointsTable->item(2, 5)->checkState(), Qt::Unchecked);
  EXPECT_EQ(k->kindBox->currentIndex(), 1);
  EXPECT_EQ(status().contains(QString::fromUtf8(kSettingsDifferText)), GetParam().differs)
      << status().toStdString();
  // Opened again after the settings changed by hand, it tells again.
  k->close();
  ustan->Edit5->setText(QStringLiteral("1.75"));
  ustan->Button2Click();
  open(1);
  EXPECT_TRUE(status().contains(QString::fromUtf8(kSettingsDifferText))) << status().toStdString();
  // Once transferred, the settings hold what the points give.
  ASSERT_TRUE(k->transferButton->isEnabled()) << status().toStdString();
  QTest::mouseClick(k->transferButton, Qt::LeftButton);
  EXPECT_FALSE(status().contains(QString::fromUtf8(kSettingsDifferText))) << status().toStdString();
  EXPECT_TRUE(
      status().endsWith(QStringLiteral("Нажмите «Применить», чтобы они вступили в силу и "
                                       "сохранились.")));
}

const StoredCase kStored[] = {{"as_in_the_settings", 1, false}, {"changed_by_hand", 1.5, true}};
INSTANTIATE_TEST_SUITE_P(CalibrationTest, Stored, ::testing::ValuesIn(kStored), ByRowName());

TEST_F(CalibrationTest, CtrlKInTheSettingsOpensTheColumnWithTheFocus) {
  start();
  ustan->show();
  ustan->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ustan));
  struct {
    QWidget* focus;
    int channel;
    const char* caption;
  } const cases[] = {{ustan->Edit7, 1, "Y — вода"},
                     {ustan->ComboBox3->lineEdit(), 2, "Z — <b>x</b>"},
                     {ustan->Button2, 0, "X — печь"}};
  for (const auto& c : cases) {
    k->hide();
    ustan->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ustan));
    c.focus->setFocus();
    auto* line = qobject_cast<QLineEdit*>(c.focus);
    if (line) line->setCursorPosition(0);
    const QString text = line ? line->text() : QString();
    QTest::keyClick(c.focus, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(k->isVisible()) << c.caption;
    if (line) {
      EXPECT_EQ(line->text(), text) << "the entry's own Ctrl+K (delete to the end) gives way";
    }
    EXPECT_EQ(k->channel(), c.channel);
    EXPECT_EQ(k->channelBox->currentText(), QString::fromUtf8(c.caption));
  }
}

TEST_F(CalibrationTest, TabWalksTheStepsInOrderEachNamed) {
  start();
  // Made with the others, hidden, its controls not yet built.
  EXPECT_FALSE(k->isVisible());
  EXPECT_EQ(k->pointsTable, nullptr);
  pollTicks(3);
  EXPECT_EQ(k->pointsTable, nullptr);
  open();
  k->kindBox->setCurrentIndex(1);
  capture(QStringLiteral("0"), [](int) { return 1000u; });
  capture(QStringLiteral("100"), [](int) { return 5000u; });
  ASSERT_TRUE(k->transferButton->isEnabled());
  k->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(k));
  k->channelBox->setFocus();
  const char* const order[] = {"channelBox",  "kindBox",      "readingLabel",  "referenceEdit",
                               "iceButton",   "boilButton",   "captureButton", "captureSeconds",
                               "pointsTable", "removeButton", "clearButton",   "rangeFrom",
                               "rangeTo",     "resultA",      "resultB",       "resultC",
                               "resultD",     "statusLabel",  "calPlot",       "transferButton",
                               "closeButton"};
  for (const char* name : order) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << name;
    // A spin box's focus is on its entry inside.
    if (w->objectName().isEmpty() && w->parentWidget()) w = w->parentWidget();
    EXPECT_EQ(w->objectName().toStdString(), name);
    if (w->objectName() != QLatin1String("readingLabel") &&
        w->objectName() != QLatin1String("statusLabel")) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
    }
    QTest::keyClick(w, Qt::Key_Tab);
  }
  EXPECT_EQ(k->windowTitle(), QStringLiteral("Калибровка"));
  EXPECT_EQ(k->objectName(), QStringLiteral("Tkalib"));
  EXPECT_FALSE(k->isModal());
}

// The settings' c and d, which kind 0 from two points keeps, typed over after the fit or after
// the transfer: the assistant fits again, and what is applied and saved is one fit.
TEST_F(CalibrationTest, TransferCarriesTheFitOfTheSettingsAsTheyAreNow) {
  start(replaceKey(kCfg, "cx", "1"));
  open();
  ASSERT_EQ(k->kindBox->currentIndex(), 0);
  capture(QStringLiteral("80"), [](int) { return 10000u; });
  capture(QStringLiteral("20"), [](int) { return 40000u; });
  EXPECT_EQ(k->resultEdits[1]->text(), QStringLiteral("800000"));
  auto typeD = [](const char* d) {
    ustan->Edit4->selectAll();
    QTest::keyClicks(ustan->Edit4, QString::fromLatin1(d));
  };

  typeD("1000");
  EXPECT_EQ(k->resultEdits[0]->text(), QStringLiteral("-2"));
  EXPECT_EQ(k->resultEdits[1]->text(), QStringLiteral("902000"));
  EXPECT_EQ(k->resultEdits[3]->text(), QStringLiteral("1000"));
  QTest::mouseClick(k->transferButton, Qt::LeftButton);
  EXPECT_EQ(ustan->Edit1->text(), QStringLiteral("-2"));
  EXPECT_EQ(ustan->Edit2->text(), QStringLiteral("902000"));

  // Typed over once carried: that Apply saves no points beside coefficients of another fit.
  typeD("2000");
  EXPECT_EQ(k->resultEdits[1]->text(), QStringLiteral("1008000"));
  EXPECT_FALSE(status().contains(QStringLiteral("Нажмите «Применить»"))) << status().toStdString();
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  EXPECT_FALSE(readCalibrationSection(readCfg(), 0).has_value()) << readCfg();

  QTest::mouseClick(k->transferButton, Qt::LeftButton);
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  ASSERT_TRUE(messages.empty());

  const struct {
    uint32_t reading;
    const char* shown;
  } readings[] = {{10000, "80"}, {40000, "20"}};
  for (const auto& r : readings) {
    tick(FakeJoystick::record(0, r.reading, 0));
    EXPECT_EQ(tgp->tlx->text(), QString::fromLatin1(r.shown)) << r.reading;
  }
  const std::optional<StoredCalibration> stored = readCalibrationSection(readCfg(), 0);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->coefficients, (std::array<double, 4>{Tcfg.ax, Tcfg.bx, Tcfg.cx, Tcfg.dx}));
  EXPECT_EQ(Tcfg.dx, 2000);
}

// Esc goes to an open list first and closes only the list; the capture goes on. The next Esc,
// which the window itself receives, closes it.
TEST_F(CalibrationTest, EscClosesAnOpenListBeforeTheWindow) {
  start();
  open();
  k->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(k));
  k->referenceEdit->setText(QStringLiteral("0"));
  QTest::mouseClick(k->captureButton, Qt::LeftButton);
  ASSERT_TRUE(k->capturing());
  for (QComboBox* list : {k->kindBox, k->channelBox}) {
    SCOPED_TRACE(list->objectName().toStdString());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(k->isVisible());
    EXPECT_TRUE(k->capturing());
  }
  QTest::keyClick(k->kindBox, Qt::Key_Escape);
  EXPECT_FALSE(k->isVisible());
  EXPECT_FALSE(k->capturing());
}

// Once applied, the points are the channel's stored ones: a switch does not ask, they come back
// with the channel, and a hand edit applied later is told at once.
TEST_F(CalibrationTest, AppliedPointsAreTheStoredOnes) {
  start();
  open();
  captureALine();
  QTest::mouseClick(k->transferButton, Qt::LeftButton);
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  ASSERT_TRUE(readCalibrationSection(readCfg(), 0).has_value());

  bool asked = false;
  QTimer::singleShot(300, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked = true;
      box->button(QMessageBox::No)->click();
    }
  });
  k->channelBox->setFocus();
  QTest::keyClick(k->channelBox, Qt::Key_Down);
  EXPECT_FALSE(asked);
  EXPECT_EQ(k->channel(), 1);
  QTest::qWait(350);
  QTest::keyClick(k->channelBox, Qt::Key_Up);
  EXPECT_EQ(k->channel(), 0);
  ASSERT_EQ(k->points().size(), 2u);
  EXPECT_FALSE(status().contains(QString::fromUtf8(kSettingsDifferText)));

  ustan->Edit1->selectAll();
  QTest::keyClicks(ustan->Edit1, QStringLiteral("0.03"));
  EXPECT_FALSE(status().contains(QString::fromUtf8(kSettingsDifferText)));  // not yet applied
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  EXPECT_TRUE(status().contains(QString::fromUtf8(kSettingsDifferText))) << status().toStdString();
}

struct ReferenceCase {
  const char* name;
  char separator;
  const char* typed;
  double reference;  // NaN: the capture is refused
  const char* reason;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }
class Reference : public CalibrationTest, public ::testing::WithParamInterface<ReferenceCase> {};

// A capture needs a reference it can use; either decimal sign reads.
TEST_P(Reference, IsReadBeforeTheCaptureStarts) {
  const ReferenceCase& c = GetParam();
  setDecimalSeparator(c.separator);
  start();
  open();
  k->referenceEdit->clear();
  QTest::keyClicks(k->referenceEdit, QString::fromUtf8(c.typed));
  QTest::mouseClick(k->captureButton, Qt::LeftButton);
  if (std::isnan(c.reference)) {
    EXPECT_FALSE(k->capturing());
    EXPECT_TRUE(status().startsWith(QString::fromUtf8(c.reason))) << status().toStdString();
    for (int i = 0; i < 50; ++i) tick(FakeJoystick::record(0, 1000, 0));
    EXPECT_TRUE(k->points().empty());
    // Typing a usable one takes the reason away.
    k->referenceEdit->selectAll();
    QTest::keyClicks(k->referenceEdit, QStringLiteral("5"));
    EXPECT_FALSE(status().contains(QString::fromUtf8(c.reason))) << status().toStdString();
    return;
  }
  ASSERT_TRUE(k->capturing());
  while (k->capturing()) tick(FakeJoystick::record(0, 1000, 0));
  ASSERT_EQ(k->points().size(), 1u);
  EXPECT_EQ(k->points()[0].reference, c.reference);
  // The table's reference and the range read the same way.
  k->pointsTable->item(0, 0)->setText(QString::fromUtf8(c.typed) + QStringLiteral("5"));
  EXPECT_EQ(k->points()[0].reference, 37.55);
  QTest::keyClicks(k->rangeFrom, QString::fromUtf8(c.typed));
  EXPECT_EQ(k->result().rangeFrom, c.reference);
}

const ReferenceCase kReferences[] = {
    {"empty", ',', "", NAN, "Съёмка не начата: введите температуру эталона в «Эталон, °C»."},
    {"blanks", '.', "  ", NAN, "Съёмка не начата: введите температуру эталона в «Эталон, °C»."},
    {"not_a_number", ',', "37,5 °C", NAN,
     "Съёмка не начата: «37,5 °C» в «Эталон, °C» не читается как число."},
    {"a_sign_alone", '.', "-", NAN, "Съёмка не начата: «-» в «Эталон, °C» не читается как число."},
    {"point_under_a_comma_locale", ',', "37.5", 37.5, nullptr},
    {"comma_under_a_point_locale", '.', "37,5", 37.5, nullptr},
    {"the_locales_own", ',', "37,5", 37.5, nullptr},
};
INSTANTIATE_TEST_SUITE_P(CalibrationTest, Reference, ::testing::ValuesIn(kReferences), ByRowName());

// Every status line goes with the state it tells of.
TEST_F(CalibrationTest, StatusLinesGoWithTheirState) {
  std::string text = kCfg;
  StoredCalibration s;
  s.kind = 1;
  s.points = {{0, 10, 0.5, 5000, true}, {100, 110, 0.5, 5000, true}};
  s.coefficients = {7, -10, 0, 0};  // the settings have ax = 0.5
  s.time = "2025-03-14T09:26:53+03:00";
  writeCalibrationSection(text, 0, s);
  start(replaceKey(text, "x_fun", "1"));
  open();
  const QString differs = QString::fromUtf8(kSettingsDifferText);
  EXPECT_TRUE(status().contains(differs));
  QTest::mouseClick(k->clearButton, Qt::LeftButton);
  EXPECT_FALSE(status().contains(differs)) << status().toStdString();

  // A joystick pulled during a capture, until it reads again.
  const QString unplugged = QStringLiteral("Джойстик отключен во время съёмки: точка не снята.");
  k->referenceEdit->setText(QStringLiteral("0"));
  QTest::mouseClick(k->captureButton, Qt::LeftButton);
  tick(FakeJoystick::record(0, 1000, 0));
  failingTick(JOYERR_UNPLUGGED);
  failingTick(JOYERR_UNPLUGGED);
  EXPECT_TRUE(status().contains(unplugged));
  tick(FakeJoystick::record(0, 1000, 0));
  EXPECT_FALSE(status().contains(unplugged)) << status().toStdString();

  // The transfer, until it is applied.
  const QString pending = QStringLiteral("Нажмите «Применить»");
  captureALine();
  QTest::mouseClick(k->transferButton, Qt::LeftButton);
  EXPECT_TRUE(status().contains(pending));
  k->close();
  open();
  EXPECT_TRUE(status().contains(pending)) << "still to be applied";
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  EXPECT_FALSE(status().contains(pending)) << status().toStdString();
  k->close();
  open();
  EXPECT_FALSE(status().contains(pending)) << status().toStdString();
  EXPECT_FALSE(status().contains(differs)) << status().toStdString();

  // The live reading, until polling stops.
  for (int i = 0; i < 10; ++i) tick(FakeJoystick::record(0, 1000, 0));
  EXPECT_TRUE(k->readingLabel->text().contains(QStringLiteral("устоялось")));
  tgp->setPollInterval(0);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return k->readingLabel->text() == QStringLiteral("Показание сейчас: нет"); }, 2000))
      << k->readingLabel->text().toStdString();
}

// A point captured while its reading still moved keeps its mark: in the table, for a screen
// reader, in the verdict and in cfg.ini.
TEST_F(CalibrationTest, DriftingPointKeepsItsMark) {
  start();
  open();
  k->kindBox->setCurrentIndex(1);
  capture(QStringLiteral("0"), [](int i) { return 1000u + 10u * i; });
  capture(QStringLiteral("100"), [](int) { return 5000u; });
  ASSERT_EQ(k->points().size(), 2u);
  EXPECT_TRUE(k->points()[0].drifting);
  EXPECT_FALSE(k->points()[1].drifting);
  const QString mark = QStringLiteral("ещё менялось");
  auto cellName = [&](int row) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(k->pointsTable);
    return table->tableInterface()->cellAt(row, 1)->text(QAccessible::Name);
  };
  EXPECT_TRUE(k->pointsTable->item(0, 1)->text().contains(QStringLiteral("менялось")));
  EXPECT_TRUE(cellName(0).contains(mark)) << cellName(0).toStdString();
  EXPECT_FALSE(cellName(1).contains(mark)) << cellName(1).toStdString();
  EXPECT_EQ(k->result().verdict, Verdict::Warn);
  EXPECT_TRUE(status().contains(
      QStringLiteral("Точка 1 снята, пока показание ещё менялось: снимите её заново.")))
      << status().toStdString();

  QTest::mouseClick(k->transferButton, Qt::LeftButton);
  QTest::mouseClick(ustan->Button2, Qt::LeftButton);
  const std::string saved = readCfg();
  EXPECT_NE(saved.find("\nused1=1\ndrift1=1\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("drift2"), std::string::npos) << saved;
  stop();
  UiFixture::start();
  k = set->windows().calibration;
  open();
  ASSERT_EQ(k->points().size(), 2u);
  EXPECT_TRUE(k->points()[0].drifting);
  EXPECT_TRUE(cellName(0).contains(mark)) << cellName(0).toStdString();
}

}  // namespace
