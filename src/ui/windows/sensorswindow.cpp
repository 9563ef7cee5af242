// Tkontrol, «Датчики и тревоги»: how each channel's sensor is watched, saved in [sensors].
#include "ui/windows/sensorswindow.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "config/calibrationsection.h"
#include "config/cfgfile.h"
#include "config/cfgsave.h"
#include "config/sensorssection.h"
#include "measurement/numbers.h"
#include "measurement/settings.h"
#include "measurement/text.h"
#include "platform/separator.h"
#include "ui/dialogs/guard.h"
#include "ui/dialogs/message.h"
#include "ui/support/fields.h"
#include "ui/support/placement.h"
#include "ui/support/title.h"
#include "ui/widgets/oneline.h"

namespace {

// Indexed by channel number 0 to 2. The letter goes into error texts and group titles and also
// ends the object names of a column's controls, as in rawMinX, so changing a letter renames those
// too.
const char* const kLetter[3] = {"X", "Y", "Z"};

QString q(const std::string& s) { return QString::fromStdString(s); }

// A field that does not take what it holds; the text names it.
struct FieldError {
  // The whole message as the user will see it. The field readers throw it and applyClicked catches
  // it, so the first bad field ends the reading before anything is applied.
  QString text;
};

QString quoted(const QString& s) { return QStringLiteral("«") + s + QStringLiteral("»"); }

QString channelField(int channel, const QString& field) {
  // The arg call works on the literal alone and the quoted field is joined afterwards, so a
  // percent sign in the field's name could not be taken for a place marker.
  return QStringLiteral("Канал %1, ").arg(QLatin1String(kLetter[channel])) + quoted(field);
}

// Spaces around the number are dropped first; text that is not a whole number and a number outside
// kReadingMin to kReadingMax get the same message. The message spells its range out, so it has to
// change together with those constants.
int32_t readingField(const QLineEdit* e, const QString& where) {
  const std::optional<int32_t> v = wholeFromText<int32_t>(e->text().trimmed().toStdString());
  if (!v || *v < kReadingMin || *v > kReadingMax)
    throw FieldError{where + QStringLiteral(": нужно целое число от 0 до 65535.")};
  return *v;
}

// A number typed with either decimal sign; nothing when it does not read.
std::optional<double> typedNumber(const QString& text) {
  // The leading colons reach the two-argument function at global scope. Without them the
  // one-argument overload here would hide it and the call would not compile. That function reports
  // unreadable text as NaN, which the next line turns into an empty optional.
  const double v = ::typedNumber(text, decimalSeparator());
  if (std::isnan(v)) return std::nullopt;
  return v;
}

// Empty: not checked.
std::optional<double> temperatureField(const QLineEdit* e, const QString& where) {
  // A field of spaces counts as empty and gives no bound, whereas text that does not read is an
  // error. Both end up as an empty optional in typedNumber, so the blank case has to be told apart
  // before it is called.
  if (e->text().trimmed().isEmpty()) return std::nullopt;
  if (const std::optional<double> v = typedNumber(e->text())) return v;
  throw FieldError{where + QStringLiteral(": ") + quoted(e->text().trimmed()) +
                   QStringLiteral(" не читается как число.")};
}

// Accepts both ends, 0 and kLongestSensorSeconds, and unlike temperatureField treats an empty
// field as an error. The upper end is written out in the message as well.
double secondsField(const QLineEdit* e, const QString& where) {
  const std::optional<double> v = typedNumber(e->text());
  if (!v || !(*v >= 0) || *v > kLongestSensorSeconds)
    throw FieldError{where + QStringLiteral(": нужно число секунд от 0 до 1000000.")};
  // Minus zero passes the check above, since it compares equal to 0; returning a plain 0 drops the
  // sign, so it is not carried into the settings.
  return *v == 0 ? 0 : *v;
}

// Uses the same decimal sign that typedNumber reads with, so what fill puts into a field can be
// read back from it by applyClicked.
QString numberText(double v) { return q(shortestText(v, decimalSeparator())); }

QString sensorField(int sensor, const QString& field) {
  return QStringLiteral("Датчик %1, ").arg(sensor + 1) + quoted(field);
}

// A raised alarm must still be able to come back inside the limits by the deadband: it is at
// most half the span between them.
double deadbandField(const QLineEdit* e, int channel, const QString& where) {
  // With limits 20 and 30 the half span is 5: a deadband of 5 still leaves the single point 25 to
  // return to, while 6 would ask for at least 26 and at most 24 at once and is refused.
  const std::optional<double> v = typedNumber(e->text());
  if (!v || !(*v >= 0) || !std::isfinite(*v))
    throw FieldError{where + QStringLiteral(": нужно число градусов, не меньше 0.")};
  // Zero is accepted before the limits are looked at, so a channel whose limits leave no span
  // between them can still be applied with a deadband of 0.
  if (*v == 0) return 0;
  // The limits are those in force in Tcfg at the moment of Apply; this window has no fields for
  // them.
  const double lower = channel == 0 ? Tcfg.xw1 : channel == 1 ? Tcfg.yw1 : Tcfg.zw1;
  const double upper = channel == 0 ? Tcfg.xw2 : channel == 1 ? Tcfg.yw2 : Tcfg.zw2;
  // The negated test on the next line catches equal limits, reversed ones and a NaN alike, since
  // none of them gives a half greater than 0.
  const double half = (upper - lower) / 2;
  if (!(half > 0))
    throw FieldError{where + QStringLiteral(": между пределами %1 и %2 нет промежутка, зона "
                                            "возврата может быть только 0.")
                                 .arg(numberText(lower), numberText(upper))};
  if (*v > half)
    throw FieldError{
        where + QStringLiteral(": %1 — шире половины промежутка между пределами %2 "
                               "и %3, тревога не кончилась бы; можно не больше %4.")
                    .arg(numberText(*v), numberText(lower), numberText(upper), numberText(half))};
  return *v;
}

// Made without a parent, as are the check boxes and buttons below; the layout that later takes the
// control gives it its parent and with that its owner.
QLineEdit* entry(const QString& name) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  keepOnOneLine(e, Blanked::Breaks);
  return e;
}

QCheckBox* check(const QString& name, const QString& text, const QString& column) {
  auto* c = new QCheckBox(text);
  c->setObjectName(name);
  // The same caption stands in all three columns, so the spoken name drops the mnemonic mark and
  // adds the column's letter to tell them apart.
  c->setAccessibleName(QString(text).remove(QLatin1Char('&')) + column);
  return c;
}

QPushButton* button(const QString& name, const QString& text, const QString& column = {}) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setAccessibleName(QString(text).remove(QLatin1Char('&')) + column);
  // In a dialog, Enter pressed in a field can trigger an auto-default button; switching that off
  // leaves these buttons to be pressed deliberately.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Only stores the callbacks and sets the title. No control exists until build has run, so the
// control pointers must not be used before that.
Tkontrol::Tkontrol(std::filesystem::path cfgFile, std::function<const SensorSettings&()> current,
                   std::function<void(const SensorSettings&)> apply)
    : m_cfgFile(std::move(cfgFile)), m_current(std::move(current)), m_apply(std::move(apply)) {
  setObjectName(QStringLiteral("Tkontrol"));
  setWindowTitle(captioned(QStringLiteral("Датчики и тревоги")));
}

// Builds before the base class shows the window, so the layout is there at the first show. It does
// not fill the fields: only openWindow puts the settings in force into them.
void Tkontrol::setVisible(bool visible) {
  // The controls are made when the window is first shown, not at start-up.
  if (visible && !m_built) guarded([this] { build(); });
  QWidget::setVisible(visible);
}

namespace {

const QString kDelayText = QStringLiteral("&Через, с");
const QString kDelayTip = QStringLiteral(
    "Тревога начинается, когда граница перейдена столько секунд в сумме за вдвое "
    "большее время; 0: сразу");
const QString kLatchText = QStringLiteral("До квитировани&я");
const QString kLatchTip = QStringLiteral(
    "Начавшаяся тревога остаётся красной, пока её не квитируют, даже когда всё "
    "вернулось в норму");

}  // namespace

// Makes the controls of channel c and returns their pointers for build to keep in columns. The box
// has no parent yet; it gets one when build puts its layout into the window.
Tkontrol::Column Tkontrol::buildColumn(int c) {
  const QString letter = QLatin1String(kLetter[c]);
  const QString column = QLatin1Char(' ') + letter;
  auto name = [&](const char* what) { return QLatin1String(what) + letter; };
  Column col;
  col.box = new QGroupBox;
  col.box->setObjectName(name("column"));
  col.watch = check(name("watch"), QStringLiteral("&Следить за датчиком"), column);
  col.rawMin = entry(name("rawMin"));
  col.rawMax = entry(name("rawMax"));
  col.fromCalibration = button(name("fromCalibration"), QStringLiteral("&Из калибровки"), column);
  col.fromCalibration->setToolTip(
      QStringLiteral("Показания точек калибровки канала, расширенные на половину их размаха в "
                     "каждую сторону"));
  col.tMin = entry(name("tMin"));
  col.tMax = entry(name("tMax"));
  for (QLineEdit* e : {col.tMin, col.tMax}) e->setPlaceholderText(QStringLiteral("не проверять"));
  col.stuck = entry(name("stuck"));
  col.stuck->setToolTip(QStringLiteral("0: не проверять"));
  col.rescale =
      check(name("rescale"), QStringLiteral("Пересчитывать по &шкале калибровки"), column);
  col.rescale->setToolTip(
      QStringLiteral("Показание берётся по шкале оси, на которой калибровали канал; значения, "
                     "которые читаются через SDL, пересчитать нельзя"));

  auto* form = new QFormLayout(col.box);
  form->addRow(col.watch);
  form->addRow(buddyLabel(QStringLiteral("По&казания от"), col.rawMin, column), col.rawMin);
  // The visible caption is just the word for "to", and a similar one stands at the temperatures,
  // so the third argument carries the words that say which range is meant.
  form->addRow(buddyLabel(QStringLiteral("&до"), col.rawMax, QStringLiteral(" показаний") + column),
               col.rawMax);
  form->addRow(col.fromCalibration);
  form->addRow(buddyLabel(QStringLiteral("&Температура от"), col.tMin, column), col.tMin);
  form->addRow(buddyLabel(QStringLiteral("д&о"), col.tMax, QStringLiteral(" температуры") + column),
               col.tMax);
  form->addRow(buddyLabel(QStringLiteral("Не &меняется дольше, с"), col.stuck, column), col.stuck);
  form->addRow(col.rescale);

  col.alarm = new QGroupBox(QStringLiteral("Тревога"));
  col.alarm->setObjectName(name("alarm"));
  col.delay = entry(name("alarmDelay"));
  col.delay->setToolTip(kDelayTip);
  col.deadband = entry(name("deadband"));
  col.deadband->setToolTip(
      QStringLiteral("Начавшаяся тревога кончается, только когда температура вернулась внутрь "
                     "пределов на столько градусов; 0: сразу"));
  col.latch = check(name("latch"), kLatchText, {});
  col.latch->setToolTip(kLatchTip);
  auto* alarm = new QFormLayout(col.alarm);
  alarm->addRow(buddyLabel(kDelayText, col.delay, {}), col.delay);
  alarm->addRow(buddyLabel(QStringLiteral("Зон&а возврата, °C"), col.deadband, {}), col.deadband);
  alarm->addRow(col.latch);
  // The prefix is put before the accessible names the controls already have, so this has to follow
  // the calls that set them. The latch of channel X becomes «Тревога канала X: до квитировани́я»
  // without the accent: the old name in lower case after the prefix.
  const QString whose = QStringLiteral("Тревога канала ") + letter + QStringLiteral(": ");
  for (QWidget* w : std::initializer_list<QWidget*>{col.delay, col.deadband, col.latch})
    w->setAccessibleName(whose + w->accessibleName().toLower());
  form->addRow(col.alarm);

  // The channel number is captured by value because the parameter is gone once the column is
  // built, long before the first click. Errors other than the expected messages go to the guard.
  connect(col.fromCalibration, &QPushButton::clicked, this,
          [this, c] { guarded([this, c] { fromCalibration(c); }); });
  return col;
}

void Tkontrol::build() {
  if (m_built) return;
  // Set before the work rather than after it, so the body runs at most once even if it ends early;
  // a second run would make a second set of controls.
  m_built = true;

  auto* channels = new QHBoxLayout;
  for (int c = 0; c < 3; ++c) {
    columns[c] = buildColumn(c);
    channels->addWidget(columns[c].box);
  }

  common = new QGroupBox(QStringLiteral("Для всех каналов"));
  common->setObjectName(QStringLiteral("common"));
  faultDelay = entry(QStringLiteral("faultDelay"));
  normDelay = entry(QStringLiteral("normDelay"));
  faultAlarm =
      check(QStringLiteral("faultAlarm"), QStringLiteral("Тре&вога при неисправности"), QString());
  faultAlarm->setToolTip(
      QStringLiteral("Неисправный датчик включает тревогу канала, если она включена в настройках"));
  auto* form = new QFormLayout(common);
  form->addRow(buddyLabel(QStringLiteral("&Неисправность дольше, с"), faultDelay, QString()),
               faultDelay);
  form->addRow(buddyLabel(QStringLiteral("Но&рма дольше, с"), normDelay, QString()), normDelay);
  form->addRow(faultAlarm);

  auto* below = new QHBoxLayout;
  below->addWidget(common);
  for (int i = 0; i < 2; ++i) {
    // Object names and texts count the sensors from 1, the array from 0.
    const QString n = QString::number(i + 1);
    SensorAlarm& a = sensorAlarms[i];
    a.box = new QGroupBox;
    a.box->setObjectName(QStringLiteral("sensorAlarm") + n);
    a.delay = entry(QStringLiteral("sensorDelay") + n);
    a.delay->setToolTip(kDelayTip);
    a.latch = check(QStringLiteral("sensorLatch") + n, kLatchText, {});
    a.latch->setToolTip(kLatchTip);
    auto* sensorForm = new QFormLayout(a.box);
    sensorForm->addRow(buddyLabel(kDelayText, a.delay, {}), a.delay);
    sensorForm->addRow(a.latch);
    const QString whose = QStringLiteral("Тревога датчика ") + n + QStringLiteral(": ");
    for (QWidget* w : std::initializer_list<QWidget*>{a.delay, a.latch})
      w->setAccessibleName(whose + w->accessibleName().toLower());
    below->addWidget(a.box);
  }

  applyButton = button(QStringLiteral("applyButton"), QStringLiteral("&Применить"));
  closeButton = button(QStringLiteral("closeButton"), QStringLiteral("&Закрыть"));
  connect(applyButton, &QPushButton::clicked, this,
          [this] { guarded([this] { applyClicked(); }); });
  connect(closeButton, &QPushButton::clicked, this, [this] { guarded([this] { close(); }); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(applyButton);
  buttons->addWidget(closeButton);

  // Constructed on the window, this becomes its layout, and adding the nested layouts makes the
  // window the parent of all the boxes. The tab order below relies on that, as Qt links only
  // widgets of the same window.
  auto* all = new QVBoxLayout(this);
  all->addLayout(channels);
  all->addLayout(below);
  all->addStretch(1);
  all->addLayout(buttons);

  // A column at a time, as a channel is set up, then what holds for all, then the buttons.
  std::vector<QWidget*> order;
  for (const Column& col : columns)
    for (QWidget* w : std::initializer_list<QWidget*>{
             col.watch, col.rawMin, col.rawMax, col.fromCalibration, col.tMin, col.tMax, col.stuck,
             col.rescale, col.delay, col.deadband, col.latch})
      order.push_back(w);
  for (QWidget* w : {static_cast<QWidget*>(faultDelay), static_cast<QWidget*>(normDelay),
                     static_cast<QWidget*>(faultAlarm)})
    order.push_back(w);
  for (const SensorAlarm& a : sensorAlarms) {
    order.push_back(a.delay);
    order.push_back(a.latch);
  }
  order.push_back(applyButton);
  order.push_back(closeButton);
  // Each call links one pair, so the chain holds only if the list is in the wanted order. Three
  // columns of 11 controls, 3 common ones, 4 for the sensors and 2 buttons make 42 stops and 41
  // links.
  for (size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

// Runs at every opening, not in build, so that the titles follow names changed since. A channel
// without a name shows its letter alone; a sensor without a caption, or with no m_sensorNames set,
// falls back to its number.
void Tkontrol::nameColumns() {
  for (int c = 0; c < 3; ++c) {
    QString title = QLatin1String(kLetter[c]);
    if (!channelName(Tcfg, c).empty()) title += QStringLiteral(" — ") + q(channelName(Tcfg, c));
    columns[c].box->setTitle(title);
  }
  for (int i = 0; i < 2; ++i) {
    const std::string caption = m_sensorNames ? withoutMnemonics(m_sensorNames(i)) : std::string();
    sensorAlarms[i].box->setTitle(
        QStringLiteral("Тревога: ") +
        (caption.empty() ? QStringLiteral("датчик %1").arg(i + 1) : q(caption)));
  }
}

// Writes every field from s, the reverse of what applyClicked reads. In the alarm array 0 to 2
// belong to the channels and 3 and 4 to the two sensors; a new reader or writer has to keep that
// layout.
void Tkontrol::fill(const SensorSettings& s) {
  for (int c = 0; c < 3; ++c) {
    const ChannelWatch& w = s.channel[c];
    Column& col = columns[c];
    col.watch->setChecked(w.watch);
    col.rawMin->setText(QString::number(w.rawMin));
    col.rawMax->setText(QString::number(w.rawMax));
    // A missing bound becomes an empty field, which temperatureField reads back as missing.
    // Showing 0 instead would turn on a check at 0 degrees.
    col.tMin->setText(w.tMin ? numberText(*w.tMin) : QString());
    col.tMax->setText(w.tMax ? numberText(*w.tMax) : QString());
    col.stuck->setText(numberText(w.stuckSeconds));
    col.rescale->setChecked(w.rescale);
    col.delay->setText(numberText(s.alarm[c].delay));
    col.deadband->setText(numberText(s.alarm[c].deadband));
    col.latch->setChecked(s.alarm[c].latch);
  }
  for (int i = 0; i < 2; ++i) {
    sensorAlarms[i].delay->setText(numberText(s.alarm[3 + i].delay));
    sensorAlarms[i].latch->setChecked(s.alarm[3 + i].latch);
  }
  faultDelay->setText(numberText(s.faultDelay));
  normDelay->setText(numberText(s.normDelay));
  faultAlarm->setChecked(s.faultAlarm);
  // Setting a text leaves the cursor at its end, so a long number in a narrow field would show its
  // tail; moving it to the start shows the leading digits.
  for (QLineEdit* e : findChildren<QLineEdit*>()) e->setCursorPosition(0);
}

void Tkontrol::openWindow() {
  // Has to come first, because the next two calls use the controls. When the window is shown
  // later, setVisible finds it built and does not build again.
  build();
  nameColumns();
  // What was typed and not applied is gone: the window shows what is in force.
  fill(m_current());
  showInFront(this);
  columns[0].watch->setFocus(Qt::OtherFocusReason);
}

void Tkontrol::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Cancel)) {
    guarded([this] { close(); });
    return;
  }
  QWidget::keyPressEvent(e);
}

// Collects everything into a local copy, so a bad field leaves the settings in force untouched.
// Only a complete set is handed to m_apply and then written to the settings file.
void Tkontrol::applyClicked() {
  SensorSettings s;
  s.present = true;
  try {
    for (int c = 0; c < 3; ++c) {
      const Column& col = columns[c];
      ChannelWatch& w = s.channel[c];
      w.watch = col.watch->isChecked();
      w.rawMin = readingField(col.rawMin, channelField(c, QStringLiteral("Показания от")));
      w.rawMax = readingField(col.rawMax, channelField(c, QStringLiteral("Показания до")));
      // Equal bounds are allowed and leave a range of one reading. The temperatures are compared
      // the same way, but only when both are given, since an empty one is not checked.
      if (w.rawMin > w.rawMax)
        throw FieldError{QStringLiteral("Канал %1: «Показания от» больше, чем «до».")
                             .arg(QLatin1String(kLetter[c]))};
      w.tMin = temperatureField(col.tMin, channelField(c, QStringLiteral("Температура от")));
      w.tMax = temperatureField(col.tMax, channelField(c, QStringLiteral("Температура до")));
      if (w.tMin && w.tMax && *w.tMin > *w.tMax)
        throw FieldError{QStringLiteral("Канал %1: «Температура от» больше, чем «до».")
                             .arg(QLatin1String(kLetter[c]))};
      w.stuckSeconds =
          secondsField(col.stuck, channelField(c, QStringLiteral("Не меняется дольше, с")));
      w.rescale = col.rescale->isChecked();
      AlarmSetting& a = s.alarm[c];
      a.delay = secondsField(col.delay, channelField(c, QStringLiteral("Через, с")));
      a.deadband =
          deadbandField(col.deadband, c, channelField(c, QStringLiteral("Зона возврата, °C")));
      a.latch = col.latch->isChecked();
    }
    s.faultDelay = secondsField(faultDelay, quoted(QStringLiteral("Неисправность дольше, с")));
    s.normDelay = secondsField(normDelay, quoted(QStringLiteral("Норма дольше, с")));
    s.faultAlarm = faultAlarm->isChecked();
    for (int i = 0; i < 2; ++i) {
      // Sensor alarms have no deadband field, so that member keeps the value a new SensorSettings
      // gives it.
      AlarmSetting& a = s.alarm[3 + i];
      a.delay = secondsField(sensorAlarms[i].delay, sensorField(i, QStringLiteral("Через, с")));
      a.latch = sensorAlarms[i].latch->isChecked();
    }
  } catch (const FieldError& e) {
    showMessage(e.text);
    return;
  }

  // In force at once, as the settings' Apply; the save follows.
  if (m_apply) m_apply(s);
  // From here on the settings are already in force. A missing file or a failed write is reported
  // but does not take them back; they are just not saved.
  if (const auto missing = cfgMissing(m_cfgFile)) {
    showMessage(QString::fromStdString(*missing));
    return;
  }
  try {
    // The edit receives the file's text and returns it with the sensors section written in, so the
    // rest of the settings file goes through saveFile along with it.
    saveFile(m_cfgFile, [&s](std::string text) {
      writeSensorsSection(text, s);
      return text;
    });
  } catch (const CfgWriteError& e) {
    showMessage(QString::fromUtf8(e.what()));
  }
}

// Suggests a range of readings from the channel's saved calibration points. It only fills the two
// fields; nothing takes effect until Apply reads them.
void Tkontrol::fromCalibration(int c) {
  if (c < 0 || c > 2) return;
  std::string text;
  std::optional<StoredCalibration> stored;
  // A file that cannot be read leaves stored empty and so ends in the same message as a channel
  // without saved points.
  if (readAll(m_cfgFile, text)) stored = readCalibrationSection(text, c);
  // The bounds start the wrong way round, so that the first finite reading replaces both. If there
  // is none, low stays above high, which is what the test after the loop looks for.
  double low = INFINITY, high = -INFINITY;
  if (stored)
    for (const CalibrationPoint& p : stored->points)
      if (std::isfinite(p.reading)) {
        low = std::min(low, p.reading);
        high = std::max(high, p.reading);
      }
  const QString letter = QLatin1String(kLetter[c]);
  if (!(low <= high)) {
    showMessage(QStringLiteral("У канала %1 нет сохранённых точек калибровки.").arg(letter));
    return;
  }
  // With one distinct reading the span is 0 and widening by half of it would add nothing, leaving
  // a range of a single reading.
  if (low == high) {
    showMessage(QStringLiteral("Точки калибровки канала %1 сняты при одном показании: диапазон из "
                               "них не получить.")
                    .arg(letter));
    return;
  }
  // Half the points' span beyond them on each side, within the readings a sensor can give.
  const double half = (high - low) / 2;
  auto usable = [](double v) {
    // Clamped before the cast, because converting a double that does not fit into int32_t is
    // undefined.
    return static_cast<int32_t>(std::clamp<double>(v, kUsableMin, kUsableMax));
  };
  // Rounds outwards, down here and up for the other end, so rounding does not narrow the range.
  // Points from 1000 to 1301 give a half of 150.5, hence 849.5 and 1451.5, and so 849 and 1452 if
  // the usable limits allow them.
  const int32_t from = usable(std::floor(low - half));
  const int32_t to = usable(std::ceil(high + half));
  columns[c].rawMin->setText(QString::number(from));
  columns[c].rawMax->setText(QString::number(to));
}
