/*
 * Drives the sensor settings window through real key and mouse events and checks what comes out:
 * the settings passed to the apply callback, the messages shown and the exact text of the config
 * file. A test prepares the file and the settings in force first, then opens the window, edits
 * fields and clicks apply or close. Two tables of rows feed the parameterized tests for refused
 * input and for ranges taken from calibration points. The last tests run the window inside the
 * program's whole window set. Channel names, limits, the decimal separator and the message handler
 * are process-wide state, so the fixture sets them anew for each test.
 */
#include "ui/windows/sensorswindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config/sensorssection.h"
#include "measurement/settings.h"
#include "platform/separator.h"
#include "row_name.h"
#include "ui/dialogs/message.h"
#include "ui/ui_fixture.h"

// Stays outside the unnamed namespace because gtest finds PrintTo by argument-dependent lookup,
// which for QString looks in the global namespace. It makes failed comparisons show readable
// quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The empty name_y is deliberate: it covers the column title of a channel without a name. Tests
// also compare the file with this text byte for byte to show that saving leaves [SOME] alone.
const std::string kSome = "[SOME]\nname_x=печь\nname_y=\nname_z=улица\nax=0.5\n";

class SensorsWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    cfg = std::filesystem::path(m_dir.path().toStdString()) / "cfg.ini";
    setDecimalSeparator('.');
    // Tcfg outlives a single test, so it is reset before the few fields needed here are set;
    // name_y stays at its default.
    Tcfg = CfgRecord{};
    Tcfg.name_x = "печь";
    Tcfg.name_z = "улица";
    // The limits a deadband must fit in; Z's the wrong way round.
    Tcfg.xw1 = 10, Tcfg.xw2 = 30;
    // Y allows a deadband up to half of 0..100, that is 50, so the 0.3 typed in the alarm test is
    // well within it.
    Tcfg.yw1 = 0, Tcfg.yw2 = 100;
    Tcfg.zw1 = 50, Tcfg.zw2 = 20;
    setMessageHandler([this](const QString& text) { messages.push_back(text); });
    // Both callbacks capture the fixture, and the first returns a reference to `current`, so
    // changes a test makes to `current` before opening are seen by the window.
    k = std::make_unique<Tkontrol>(
        cfg, [this]() -> const SensorSettings& { return current; },
        [this](const SensorSettings& s) { applied.push_back(s); });
  }
  // The window goes first, while the handler and the members its callbacks use still exist. The
  // handler captures this fixture and must not stay installed after it; the separator is put back
  // for tests that expect a point.
  void TearDown() override {
    k.reset();
    setMessageHandler({});
    setDecimalSeparator('.');
  }

  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the window can read it. Binary mode keeps line ends unchanged for the byte comparisons.
  void writeCfg(const std::string& content) {
    std::ofstream(cfg, std::ios::binary | std::ios::trunc) << content;
  }
  // A missing file reads as an empty string, not as a failure.
  std::string readCfg() const {
    std::ifstream in(cfg, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A failed ASSERT here returns only from this helper; the calling test carries on with its next
  // line.
  void open() {
    k->openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(k.get()));
  }
  // Puts `text` into an entry as the user does: selects all and types over it.
  static void type(QLineEdit* e, const QString& text) {
    // Delete is pressed separately so that an empty `text` really leaves the entry empty, as the
    // rows with an empty value need. Characters are sent as text with an unknown key code, which
    // lets Cyrillic letters through as well as digits.
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), {});
  }
  void apply() { QTest::mouseClick(k->applyButton, Qt::LeftButton); }
  // A click on the box itself: a wide check box takes clicks only on its box and text.
  static void toggle(QCheckBox* c) {
    // Six pixels from the left edge at half height lands on the box itself, however wide the
    // layout has stretched the widget.
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(6, c->height() / 2));
  }

  std::filesystem::path cfg;
  SensorSettings current;
  std::vector<SensorSettings> applied;
  std::vector<QString> messages;
  std::unique_ptr<Tkontrol> k;

 private:
  // Removes the directory with the config file when the fixture is destroyed.
  QTemporaryDir m_dir;
};

TEST_F(SensorsWindow, ApplySavesTheSectionAfterEverythingElseWithAPoint) {
  // With a comma as separator the test types both "95,5" and "0.25": both signs must be
  // understood, while the file must hold points only.
  setDecimalSeparator(',');
  writeCfg(kSome);
  open();
  // Under the channels' names, the instrument's defaults in force.
  EXPECT_EQ(k->columns[0].box->title(), QStringLiteral("X — печь"));
  // An empty name leaves the channel letter alone, without the dash.
  EXPECT_EQ(k->columns[1].box->title(), QStringLiteral("Y"));
  EXPECT_EQ(k->columns[0].rawMax->text(), QStringLiteral("65534"));
  EXPECT_EQ(k->faultDelay->text(), QStringLiteral("4"));

  // Starting from the defaults, this click turns watching on, while the one on faultAlarm below
  // turns an alarm that is on by default off.
  toggle(k->columns[0].watch);
  type(k->columns[0].tMax, QStringLiteral("95,5"));
  type(k->columns[2].stuck, QStringLiteral("0.25"));
  type(k->normDelay, QStringLiteral("12"));
  toggle(k->faultAlarm);
  apply();
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_TRUE(applied[0].present);
  EXPECT_TRUE(applied[0].channel[0].watch);
  EXPECT_EQ(applied[0].channel[0].tMax, 95.5);
  EXPECT_EQ(applied[0].channel[2].stuckSeconds, 0.25);
  EXPECT_FALSE(applied[0].faultAlarm);
  // The section is written in full after the untouched text, including values nobody edited.
  // Temperature limits that are not set are saved as empty values, and alarm parts left at their
  // defaults add no keys.
  EXPECT_EQ(readCfg(), kSome +
                           "[sensors]\n"
                           "watch_x=1\nraw_min_x=1\nraw_max_x=65534\nt_min_x=\nt_max_x=95.5\n"
                           "stuck_x=0\nrescale_x=1\n"
                           "watch_y=0\nraw_min_y=1\nraw_max_y=65534\nt_min_y=\nt_max_y=\n"
                           "stuck_y=0\nrescale_y=1\n"
                           "watch_z=0\nraw_min_z=1\nraw_max_z=65534\nt_min_z=\nt_max_z=\n"
                           "stuck_z=0.25\nrescale_z=1\n"
                           "fault_delay=4\nnorm_delay=12\nfault_alarm=0\n");
}

// The alarms' parts: typed with the locale's comma, saved with a point after the watch's keys,
// in force at once and shown again as applied.
TEST_F(SensorsWindow, AlarmPartsAreSavedWithAPointAndShownAsApplied) {
  setDecimalSeparator(',');
  writeCfg(kSome);
  // Sensor 0 gets a name with an ampersand, which must not show up in the title, and sensor 1 an
  // empty name, which falls back to its number counted from one.
  k->setSensorNames([](int sensor) { return std::string(sensor == 0 ? "&дверь" : ""); });
  open();
  EXPECT_EQ(k->sensorAlarms[0].box->title(), QStringLiteral("Тревога: дверь"));
  EXPECT_EQ(k->sensorAlarms[1].box->title(), QStringLiteral("Тревога: датчик 2"));
  EXPECT_EQ(k->columns[0].alarm->title(), QStringLiteral("Тревога"));
  EXPECT_EQ(k->columns[0].delay->text(), QStringLiteral("0"));
  type(k->columns[0].delay, QStringLiteral("2,5"));
  type(k->columns[0].deadband, QStringLiteral("10"));  // half of 10..30: the most there is
  type(k->columns[1].deadband, QStringLiteral("0.3"));
  toggle(k->columns[2].latch);
  toggle(k->sensorAlarms[0].latch);
  type(k->sensorAlarms[1].delay, QStringLiteral("1"));
  apply();
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  ASSERT_EQ(applied.size(), 1u);
  // The first three entries are channels X, Y and Z, the last two the separate sensors, so the
  // latch of sensorAlarms[0] lands at index 3 and the delay of sensorAlarms[1] at index 4.
  const std::array<AlarmSetting, 5> alarms{
      AlarmSetting{2.5, 10, false}, {0, 0.3, false}, {0, 0, true}, {0, 0, true}, {1, 0, false}};
  EXPECT_EQ(applied[0].alarm, alarms);
  const std::string cfgText = readCfg();
  // Unlike the watch keys, alarm keys appear only for values that differ from the defaults: X has
  // a delay and a deadband but no latch_x, and Y only its deadband.
  EXPECT_TRUE(
      cfgText.ends_with("fault_delay=4\nnorm_delay=10\nfault_alarm=1\n"
                        "alarm_delay_x=2.5\ndeadband_x=10\ndeadband_y=0.3\nlatch_z=1\n"
                        "latch_s1=1\nalarm_delay_s2=1\n"))
      << cfgText;
  // Plays the program's part of putting the applied settings in force, so that the reopened window
  // has them to show. The 0.3 typed with a point comes back as "0,3" because display follows the
  // separator.
  current = applied[0];
  k->close();
  open();
  EXPECT_EQ(k->columns[0].delay->text(), QStringLiteral("2,5"));
  EXPECT_EQ(k->columns[1].deadband->text(), QStringLiteral("0,3"));
  EXPECT_TRUE(k->columns[2].latch->isChecked());
  EXPECT_TRUE(k->sensorAlarms[0].latch->isChecked());
  EXPECT_EQ(k->sensorAlarms[1].delay->text(), QStringLiteral("1"));
}

// One refused input and the message expected for it. The entry to type into is chosen by `sensor`
// if it is not negative, else by `field` if set, else by `channel` with `columnField`. Rows that
// leave out `sensor` get -1, and its value 1 means the second sensor.
struct BadField {
  const char* name;
  QLineEdit* Tkontrol::*field;  // a field outside the columns
  int channel;                  // else: a column's field
  QLineEdit* Tkontrol::Column::*columnField;
  const char* typed;
  const char* message;
  int sensor = -1;  // else: the delay of sensor 1 or 2
};
// Found through the namespace of BadField, so it belongs beside the type; gtest then prints a row
// by its name.
void PrintTo(const BadField& c, std::ostream* os) { *os << c.name; }

// Each row breaks one rule against values already in the window. A lower reading of 65535 is in
// range itself but exceeds the default upper one, 65534. For X the deadband limit is (30 - 10) / 2
// = 10, so 10.5 is refused, whereas the alarm test shows that exactly 10 passes. Z's limits run
// from 50 down to 20, which leaves only 0.
const BadField kBadFields[] = {
    {"reading not whole", nullptr, 0, &Tkontrol::Column::rawMin, "1.5",
     "Канал X, «Показания от»: нужно целое число от 0 до 65535."},
    {"reading beyond the scale", nullptr, 1, &Tkontrol::Column::rawMax, "65536",
     "Канал Y, «Показания до»: нужно целое число от 0 до 65535."},
    {"empty reading", nullptr, 2, &Tkontrol::Column::rawMin, "",
     "Канал Z, «Показания от»: нужно целое число от 0 до 65535."},
    {"readings the wrong way round", nullptr, 1, &Tkontrol::Column::rawMin, "65535",
     "Канал Y: «Показания от» больше, чем «до»."},
    {"temperature not a number", nullptr, 0, &Tkontrol::Column::tMin, "двадцать",
     "Канал X, «Температура от»: «двадцать» не читается как число."},
    {"temperatures the wrong way round", nullptr, 2, &Tkontrol::Column::tMin, "1e300",
     "Канал Z: «Температура от» больше, чем «до»."},
    {"negative stuck time", nullptr, 1, &Tkontrol::Column::stuck, "-1",
     "Канал Y, «Не меняется дольше, с»: нужно число секунд от 0 до 1000000."},
    {"a decimal sign alone", nullptr, 2, &Tkontrol::Column::stuck, ",",
     "Канал Z, «Не меняется дольше, с»: нужно число секунд от 0 до 1000000."},
    {"fault delay beyond eleven days", &Tkontrol::faultDelay, 0, nullptr, "1e7",
     "«Неисправность дольше, с»: нужно число секунд от 0 до 1000000."},
    {"norm delay empty", &Tkontrol::normDelay, 0, nullptr, "",
     "«Норма дольше, с»: нужно число секунд от 0 до 1000000."},
    {"negative alarm delay", nullptr, 0, &Tkontrol::Column::delay, "-1",
     "Канал X, «Через, с»: нужно число секунд от 0 до 1000000."},
    {"negative sensor alarm delay", nullptr, 0, nullptr, "-0.5",
     "Датчик 2, «Через, с»: нужно число секунд от 0 до 1000000.", 1},
    {"negative deadband", nullptr, 1, &Tkontrol::Column::deadband, "-0.5",
     "Канал Y, «Зона возврата, °C»: нужно число градусов, не меньше 0."},
    {"deadband wider than half the span", nullptr, 0, &Tkontrol::Column::deadband, "10.5",
     "Канал X, «Зона возврата, °C»: 10.5 — шире половины промежутка между пределами 10 и 30, "
     "тревога не кончилась бы; можно не больше 10."},
    {"deadband with the limits the wrong way round", nullptr, 2, &Tkontrol::Column::deadband, "0.1",
     "Канал Z, «Зона возврата, °C»: между пределами 50 и 20 нет промежутка, зона возврата может "
     "быть только 0."},
};

class BadFields : public SensorsWindow, public testing::WithParamInterface<BadField> {};

// One bad field must stop the whole apply: a single message, no callback and an unchanged file.
TEST_P(BadFields, AreNamedAndNothingIsAppliedOrSaved) {
  const BadField& c = GetParam();
  writeCfg(kSome);
  current.present = true;
  // Gives channel Z an upper temperature, without which the row typing 1e300 as the lower one
  // would have nothing to exceed.
  current.channel[2].tMax = 20;
  open();
  // The pointers to members let one test body reach entries of the window, of a column or of a
  // sensor's alarm group.
  QLineEdit* e = c.sensor >= 0 ? k->sensorAlarms[c.sensor].delay
                 : c.field     ? (*k).*c.field
                               : k->columns[c.channel].*c.columnField;
  type(e, QString::fromUtf8(c.typed));
  apply();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QString::fromUtf8(c.message));
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(readCfg(), kSome);
}

INSTANTIATE_TEST_SUITE_P(SensorsWindow, BadFields, testing::ValuesIn(kBadFields), ByRowName());

TEST_F(SensorsWindow, CloseAndEscCloseWithoutSavingAndOpeningShowsWhatIsInForce) {
  writeCfg(kSome);
  current.present = true;
  current.channel[1].rawMin = 100;
  // The second pass also proves the first: if closing by the button had kept the typed 200, the
  // field would not show 100 on reopening.
  for (const bool esc : {false, true}) {
    SCOPED_TRACE(esc);
    open();
    EXPECT_EQ(k->columns[1].rawMin->text(), QStringLiteral("100"));
    type(k->columns[1].rawMin, QStringLiteral("200"));
    if (esc)
      QTest::keyClick(k->columns[1].rawMin, Qt::Key_Escape);
    else
      QTest::mouseClick(k->closeButton, Qt::LeftButton);
    EXPECT_FALSE(k->isVisible());
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(readCfg(), kSome);
  }
  // Does the same check for the Esc pass, which has no further pass after it.
  open();
  EXPECT_EQ(k->columns[1].rawMin->text(), QStringLiteral("100"));
}

TEST_F(SensorsWindow, ASaveThatFailsIsSaidAndTheSettingsStayInForce) {
  writeCfg(kSome);
  open();
  // Removed only after the window is open, so that it is the save that meets the missing file.
  std::filesystem::remove(cfg);
  apply();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("Файл конфигурации отсутствует"));
  // The callback has run although saving failed: the new settings are in force and only the file
  // lacks them. Apply must not create the file anew either.
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(cfg));
  // A link leading nowhere is said with where it leads, as the settings window says it.
  std::filesystem::create_symlink("gone/cfg.ini", cfg);
  apply();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Файл конфигурации отсутствует\n")))
      << messages[1].toStdString();
  EXPECT_TRUE(messages[1].contains(QStringLiteral("gone/cfg.ini"))) << messages[1].toStdString();
  // The link itself has to survive, not be replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(cfg));
}

// `from` and `to` are the texts expected in the Y column's reading fields; an empty `message`
// means that none may appear.
struct FromCalibrationCase {
  const char* name;
  const char* readings;  // reading1=..., reading2=...
  const char* from;
  const char* to;
  const char* message;
};
void PrintTo(const FromCalibrationCase& c, std::ostream* os) { *os << c.name; }

// The range is the two readings widened by half their distance on each side. For 20000.5 and 40000
// the half is 9999.75, giving 10000.75 and 49999.75, rounded outwards to 10000 and 50000. For 100
// and 60000 it is 29950, which overshoots both ends and is cut to 1 and 65534. Equal readings have
// no span, so the fields keep their defaults.
const FromCalibrationCase kFromCalibration[] = {
    {"half the span beyond each side", "reading1=20000.5\nreading2=40000\n", "10000", "50000", ""},
    {"within the usable readings", "reading1=100\nreading2=60000\n", "1", "65534", ""},
    {"one reading only", "reading1=30000\nreading2=30000\n", "1", "65534",
     "Точки калибровки канала Y сняты при одном показании: диапазон из них не получить."},
};

class FromCalibration : public SensorsWindow,
                        public testing::WithParamInterface<FromCalibrationCase> {};

TEST_P(FromCalibration, SetsTheReadingRangeFromTheChannelsPoints) {
  const FromCalibrationCase& c = GetParam();
  // Only the two readings vary between rows; the rest of the section is the same, complete set of
  // two points for channel Y.
  writeCfg(kSome + "[calibration_y]\nkind=1\npoints=2\n" +
           "reference1=0\nsd1=1\nsamples1=10\nused1=1\n" +
           "reference2=100\nsd2=1\nsamples2=10\nused2=1\n" + c.readings +
           "a=1\nb=0\nc=1\nd=0\ntime=2025-03-14T09:26:53+03:00\n");
  open();
  QTest::mouseClick(k->columns[1].fromCalibration, Qt::LeftButton);
  EXPECT_EQ(k->columns[1].rawMin->text(), QString::fromLatin1(c.from));
  EXPECT_EQ(k->columns[1].rawMax->text(), QString::fromLatin1(c.to));
  // Tests the first character, so an empty string takes the branch that expects silence.
  if (*c.message) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QString::fromUtf8(c.message));
  } else {
    EXPECT_TRUE(messages.empty());
  }
  // Only typed into the fields: nothing in force or saved before «Применить».
  EXPECT_TRUE(applied.empty());
}

INSTANTIATE_TEST_SUITE_P(SensorsWindow, FromCalibration, testing::ValuesIn(kFromCalibration),
                         ByRowName());

TEST_F(SensorsWindow, FromCalibrationWithoutPointsSaysSo) {
  writeCfg(kSome);
  open();
  QTest::mouseClick(k->columns[2].fromCalibration, Qt::LeftButton);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("У канала Z нет сохранённых точек калибровки."));
  // The field keeps its default when there is nothing to take a range from.
  EXPECT_EQ(k->columns[2].rawMin->text(), QStringLiteral("1"));
}

TEST_F(SensorsWindow, EveryControlHasAMnemonicAnAccessibleNameAndItsPlaceInTheTabOrder) {
  writeCfg(kSome);
  open();
  // Alt with a letter reaches that control of each column in turn.
  k->activateWindow();
  // Focus and mnemonics work only in the active window, so the test cannot go on before activation
  // has arrived.
  ASSERT_TRUE(QTest::qWaitForWindowActive(k.get()));
  // Sends the key to the window, not to one widget, so that the mnemonic is looked up among all
  // the controls. Qt key codes for letters are those of the capitals, hence toUpper().
  const auto alt = [this](char16_t letter) {
    QTest::sendKeyEvent(QTest::Click, k->windowHandle(), Qt::Key(QChar(letter).toUpper().unicode()),
                        QString(QChar(letter)), Qt::AltModifier);
  };
  alt(u'к');  // «Показания от»
  EXPECT_EQ(QApplication::focusWidget(), k->columns[0].rawMin);
  // The columns share the same letters, so a repeated press moves on to the next control with that
  // letter instead of staying on the first.
  alt(u'к');
  EXPECT_EQ(QApplication::focusWidget(), k->columns[1].rawMin);
  alt(u'н');  // «Неисправность дольше»
  EXPECT_EQ(QApplication::focusWidget(), k->faultDelay);
  // Visible labels repeat in each column; the channel letter in the accessible name tells them
  // apart for a screen reader.
  EXPECT_EQ(k->columns[1].rawMin->accessibleName(), QStringLiteral("Показания от Y"));
  EXPECT_EQ(k->columns[2].tMax->accessibleName(), QStringLiteral("до температуры Z"));
  EXPECT_EQ(k->columns[0].watch->accessibleName(), QStringLiteral("Следить за датчиком X"));

  // Every label's buddy, check box and button has a letter of its own within its column.
  for (const Tkontrol::Column& col : k->columns) {
    std::vector<QChar> letters;
    // The search is recursive, so it also covers the alarm group nested in the column. Entries and
    // group boxes are neither labels nor buttons, leave `text` empty and are skipped.
    for (QWidget* w : col.box->findChildren<QWidget*>()) {
      QString text;
      if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
      if (text.isEmpty()) continue;
      const int at = text.indexOf(QLatin1Char('&'));
      ASSERT_GE(at, 0) << text.toStdString();
      // Compared in lower case, because a mnemonic does not depend on case.
      const QChar letter = text.at(at + 1).toLower();
      EXPECT_EQ(std::count(letters.begin(), letters.end(), letter), 0) << text.toStdString();
      letters.push_back(letter);
    }
    // Matches the eleven controls per column listed in the tab order below; a new control with a
    // label needs both places changed.
    EXPECT_EQ(letters.size(), 11u);
  }

  // Tab walks a column top to bottom, then the next one, then the rest.
  k->columns[0].watch->setFocus();
  std::vector<QWidget*> walked{QApplication::focusWidget()};
  // Three columns of 11 controls and 9 controls after them make 42 stops, so the 42nd Tab returns
  // to the start. With the starting widget, `walked` holds 43 entries.
  for (int i = 0; i < 42; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget());
  }
  std::vector<QWidget*> expected;
  for (const Tkontrol::Column& col : k->columns)
    for (QWidget* w : std::initializer_list<QWidget*>{
             col.watch, col.rawMin, col.rawMax, col.fromCalibration, col.tMin, col.tMax, col.stuck,
             col.rescale, col.delay, col.deadband, col.latch})
      expected.push_back(w);
  for (QWidget* w : std::initializer_list<QWidget*>{
           k->faultDelay, k->normDelay, k->faultAlarm, k->sensorAlarms[0].delay,
           k->sensorAlarms[0].latch, k->sensorAlarms[1].delay, k->sensorAlarms[1].latch,
           k->applyButton, k->closeButton})
    expected.push_back(w);
  expected.push_back(k->columns[0].watch);  // and round again
  EXPECT_EQ(walked, expected);
}

// The window in the program's window set: what «Применить» applies is in force at once and
// announced to the services; the settings' own Apply writes [SOME] as it does without [sensors].
class SensorsInTheProgram : public UiFixture {};

TEST_F(SensorsInTheProgram, ApplyIsInForceAtOnceAndLeavesSomeAsItWas) {
  writeCfg(kFullCfg);
  start();
  std::vector<SensorSettings> heard;
  // The listener is called once on registration with the settings in force, which is why one entry
  // is expected before anything is applied.
  tgp->cycle().addSettingsListener([&](const AppliedSettings& s) { heard.push_back(s.sensors); });
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(heard[0].present);
  Tkontrol* k = set->windows().sensors;
  set->openSensors();
  ASSERT_TRUE(k->isVisible());
  QTest::mouseClick(k->columns[2].watch, Qt::LeftButton, {},
                    QPoint(6, k->columns[2].watch->height() / 2));
  QTest::mouseClick(k->applyButton, Qt::LeftButton);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(tgp->cycle().sensors().watched(2));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_TRUE(heard[1].present);
  EXPECT_TRUE(heard[1].watched(2));
  const std::string saved = readCfg();
  // Checks the length-limited prefix first, so that what follows it can be taken as the new
  // section.
  ASSERT_EQ(saved.substr(0, kFullCfg.size()), kFullCfg);
  EXPECT_TRUE(saved.substr(kFullCfg.size()).starts_with("[sensors]\nwatch_x=0\n")) << saved;
  EXPECT_NE(saved.find("\nwatch_z=1\n"), std::string::npos);

  // The settings' Apply: [SOME] byte for byte as without the section, which stays as it is.
  const std::string sensors = saved.substr(kFullCfg.size());
  // The same edit is made twice, here with [sensors] in the file and below without it, so that the
  // two results can differ only by that section.
  ustan->Edit1->setText(QStringLiteral("0.25"));
  ustan->Button2Click();
  const std::string withSection = readCfg();
  // The program is stopped before the file is put back and started again, so the second run begins
  // from the plain config.
  stop();
  writeCfg(kFullCfg);
  start();
  ustan->Edit1->setText(QStringLiteral("0.25"));
  ustan->Button2Click();
  const std::string without = readCfg();
  EXPECT_EQ(withSection, without + sensors);
  // Guards the comparison above: had the Apply written nothing, both files would match without
  // proving anything.
  EXPECT_NE(without, std::string(kFullCfg));
}

// A bad value in [sensors] is said once on standard error at start and taken as its default;
// the start goes on.
TEST_F(SensorsInTheProgram, ABadValueIsSaidOnceAtStart) {
  // 70000 is above the largest reading, 65535, and "x" is not a number. The valid watch_y beside
  // them must still be taken.
  writeCfg(std::string(kFullCfg) + "[sensors]\nwatch_y=1\nraw_max_y=70000\nfault_delay=x\n");
  std::vector<std::string> said;
  {
    // Built directly instead of through start(), so that the lines said at start can be collected
    // here.
    WindowSet windows(joystick, sounds, cfg,
                      [&](const std::string& line) { said.push_back(line); });
    windows.makeOthers();
    const SensorSettings& s = windows.main().cycle().sensors();
    EXPECT_TRUE(s.watched(1));
    EXPECT_EQ(s.channel[1].rawMax, 65534);
    EXPECT_EQ(s.faultDelay, 4);
  }
  // Comparing the whole list also catches a line said twice, for example again when makeOthers()
  // creates the other windows.
  EXPECT_EQ(said,
            (std::vector<std::string>{"[sensors] raw_max_y=70000: неверное значение, взято 65534",
                                      "[sensors] fault_delay=x: неверное значение, взято 4"}));
}

}  // namespace
