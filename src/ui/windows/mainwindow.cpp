// Ttgp, the main window: the readings, the sensors and the buttons; its poll timer drives the
// program.
#include "ui/windows/mainwindow.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "config/calibrationsection.h"
#include "config/sensorssection.h"
#include "measurement/numbers.h"
#include "measurement/settings.h"
#include "platform/separator.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/guard.h"
#include "ui/dialogs/message.h"
#include "ui/support/colours.h"
#include "ui/support/design.h"
#include "ui/support/ktimer.h"
#include "ui/support/placement.h"
#include "ui/widgets/accessnotice.h"
#include "ui/widgets/gauge.h"
#include "ui/widgets/labels.h"
#include "ui/windows/about.h"
#include "ui/windows/chartwindow.h"
#include "ui/windows/joystickerror.h"
#include "ui/windows/settingswindow.h"
#include "ui/windows/windows.h"

namespace {

// A time of this run as the window shows it, in local time; the date too when it is not today's.
QString clockText(std::chrono::system_clock::time_point t, const QString& format) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count());
  if (local.date() == QDate::currentDate()) return local.toString(format);
  return local.toString(QStringLiteral("dd.MM.yyyy ") + format);
}

// A group box drawn as the layout was designed: an etched frame whose top line runs through the
// middle of the caption, and the window's face inside (styles such as Fusion put the caption
// above a shaded frame, which would run through the first row of controls).
class EtchedGroupBox : public QGroupBox {
 public:
  EtchedGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const QRect frame = rect().adjusted(0, fm.height() / 2, -1, -1);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.adjusted(1, 1, 0, 0));
    const QRect caption(8, 0, fm.horizontalAdvance(title()) + 4, fm.height());
    p.fillRect(caption, palette().window());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
  }
};

void setBackground(QWidget* w, const QColor& colour) {
  QPalette pal = w->palette();
  pal.setColor(w->backgroundRole(), colour);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// A limit marker: "|" in red on red, 2 pixels wide.
QLabel* marker(QWidget* parent, const char* name, int left, int top) {
  QLabel* l = makeLabel(parent, name, QStringLiteral("|"), left, top);
  l->resize(2, 13);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, clRed);
  pal.setColor(QPalette::Window, clRed);
  l->setPalette(pal);
  l->setAutoFillBackground(true);
  return l;
}

BarGauge* gauge(QWidget* parent, const char* name, int top) {
  auto* g = new BarGauge(parent);
  g->setObjectName(QString::fromLatin1(name));
  g->setGeometry(48, top, 100, 13);
  return g;
}

// A radio button keeps its designed size and grows only for a longer caption, but never over
// the other sensor (sens1: BesideOther) or past the group box (sens2: ToGroupEdge); beyond that
// the caption is cut off.
enum class Room { BesideOther, ToGroupEdge };

void fitRadio(QRadioButton* r, Room room) {
  const int right = room == Room::BesideOther ? 116 : r->parentWidget()->width() - 2;
  const int space = right - r->x();
  const int width = std::clamp(r->sizeHint().width(), 69, std::max(69, space));
  if (width != r->width()) r->resize(width, 17);
}

QRadioButton* radio(QWidget* parent, const char* name, const QString& text, int left, Room room) {
  auto* r = new QRadioButton(text, parent);
  r->setObjectName(QString::fromLatin1(name));
  r->setGeometry(left, 64, 69, 17);
  r->setBackgroundRole(QPalette::Window);
  setBackground(r, clBtnFace());
  fitRadio(r, room);
  return r;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int left, int width) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(left, 84, width, 17);
  return b;
}

// The sensor indicators' captions until cfg.ini names them.
const char* const kSensorDesign[2] = {"датчик 1", "датчик 2"};

// Limit positions far outside the window are all alike; this keeps Qt's geometry arithmetic
// clear of the int range's ends.
constexpr int64_t kFarOutside = 1 << 20;

int markerLeft(int64_t left) {
  return static_cast<int>(left < -kFarOutside  ? -kFarOutside
                          : left > kFarOutside ? kFarOutside
                                               : left);
}

}  // namespace

Ttgp::Ttgp(JoystickDriver& joystick, AlarmSounds& sounds, std::filesystem::path cfgFile,
           const Windows& windows)
    : m_cfgFile(std::move(cfgFile)),
      m_windows(windows),
      m_sensorCaption{kSensorDesign[0], kSensorDesign[1]},
      m_cycle(joystick, *this, sounds) {
  designWindow(this, QStringLiteral("Ttgp"), QStringLiteral("Kalorix"), 215, 144);

  gbpokaz = new EtchedGroupBox(QStringLiteral("Показания"), this);
  gbpokaz->setObjectName(QStringLiteral("gbpokaz"));
  gbpokaz->setGeometry(4, 0, 197, 109);

  // The gauges first: names, markers and values are drawn over them.
  gx = gauge(gbpokaz, "gx", 16);
  gy = gauge(gbpokaz, "gy", 32);
  gz = gauge(gbpokaz, "gz", 48);

  Label1 = autoLabel(gbpokaz, "Label1", QStringLiteral("temp1"), 3, 16);
  Label2 = autoLabel(gbpokaz, "Label2", QStringLiteral("temp2"), 3, 32);
  Label3 = autoLabel(gbpokaz, "Label3", QStringLiteral("temp3"), 3, 48);
  for (QLabel* l : {Label1, Label2, Label3}) setBackground(l, clBtnFace());
  gx->setAccessibleName(Label1->text());
  gy->setAccessibleName(Label2->text());
  gz->setAccessibleName(Label3->text());

  wlx = marker(gbpokaz, "wlx", 80, 16);
  wly = marker(gbpokaz, "wly", 76, 32);
  wlz = marker(gbpokaz, "wlz", 84, 48);
  wrx = marker(gbpokaz, "wrx", 68, 16);
  wry = marker(gbpokaz, "wry", 80, 32);
  wrz = marker(gbpokaz, "wrz", 88, 48);

  tlx = autoLabel(gbpokaz, "tlx", QStringLiteral("tlx"), 152, 16);
  tly = autoLabel(gbpokaz, "tly", QStringLiteral("tly"), 152, 32);
  tlz = autoLabel(gbpokaz, "tlz", QStringLiteral("tlz"), 152, 48);
  for (QLabel* l : {tlx, tly, tlz}) setBackground(l, clBtnFace());

  Label4 = makeLabel(gbpokaz, "Label4", QStringLiteral("--"), 176, 16);
  Label5 = makeLabel(gbpokaz, "Label5", QStringLiteral("--"), 176, 32);
  Label6 = makeLabel(gbpokaz, "Label6", QStringLiteral("--"), 176, 48);
  const QColor key[3] = {clBlue, clGreen, clRed};
  QLabel* const keys[3] = {Label4, Label5, Label6};
  for (int i = 0; i < 3; ++i) {
    keys[i]->resize(6, 13);
    setBackground(keys[i], key[i]);
  }

  sens1 = radio(gbpokaz, "sens1", QString::fromUtf8(kSensorDesign[0]), 8, Room::BesideOther);
  sens2 = radio(gbpokaz, "sens2", QString::fromUtf8(kSensorDesign[1]), 116, Room::ToGroupEdge);

  Button1 = button(gbpokaz, "Button1", QStringLiteral("графики"), 8, 53);
  Button2 = button(gbpokaz, "Button2", QStringLiteral("настройка"), 64, 61);
  Button3 = button(gbpokaz, "Button3", QStringLiteral("?"), 128, 25);
  connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { guarded([this] { Button3Click(); }); });

  // A reading long enough to reach its colour key is drawn over it: the key is a legend, the
  // reading the instrument. The markers stay on top of everything.
  for (QLabel* l : {tlx, tly, tlz}) l->raise();
  for (QLabel* m : {wlx, wrx, wly, wry, wlz, wrz}) m->raise();

  QWidget::setTabOrder(Button1, Button2);
  QWidget::setTabOrder(Button2, sens1);
  QWidget::setTabOrder(sens1, sens2);
  QWidget::setTabOrder(sens2, Button3);

  Timer1 = new KTimer(this, 1000, true);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  m_cycle.setPollInterval(Timer1->interval());
  connect(Timer1, &KTimer::timeout, this, [this] {
    // The tick writes into the settings and joystick error windows: one due before all of them
    // exist (while the start-up message is up) waits for runHeldTick.
    if (!m_windows.ready) {
      m_tickHeld = true;
      return;
    }
    pollTimerFired();
  });
}

void Ttgp::pollTimerFired() { m_cycle.tick(*this); }

std::optional<std::string> Ttgp::guardSteps() {
  const std::optional<TickFailure> failure = guardedTick(Timer1, [this] { Timer1Timer(); });
  // A fault that comes back on every tick is reported once; once its report has been closed,
  // the caption says that the readings on screen are no longer being measured.
  if (!failure) {
    m_caption.setStalled({});
    return std::nullopt;
  }
  if (failure->repeated && !errorReportUnderWay())
    m_caption.setStalled(reportText(failure->message));
  return failure->message.toStdString();
}

void Ttgp::runHeldTick() {
  if (!m_tickHeld) return;
  m_tickHeld = false;
  // From the event loop, once the main window is up, like any other tick.
  QTimer::singleShot(0, this, [this] {
    if (Timer1->isRunning()) emit Timer1->timeout();
  });
}

void Ttgp::setStandardError(std::function<void(const std::string&)> say) {
  m_standardError = say;
  m_cycle.setStandardError(std::move(say));
}

void Ttgp::applySensors(const SensorSettings& sensors) {
  m_cycle.setSensors(sensors);
  announceSettings();
}

void Ttgp::FormCreate() {
  // [sensors] and the calibrations' scales; a bad value is said once, here, and taken as its
  // default.
  auto readSensors = [this](std::string_view text) {
    std::vector<std::string> said;
    m_cycle.setSensors(readSensorsSection(text, &said));
    if (m_standardError)
      for (const std::string& line : said) m_standardError(line);
    for (int c = 0; c < 3; ++c) {
      const std::optional<StoredCalibration> stored = readCalibrationSection(text, c);
      m_cycle.setCalibratedScale(c, stored ? stored->scale : std::nullopt);
    }
  };
  // A read that ends early leaves in force what it got to: the services start with that.
  try {
    cfgread(m_cfgFile, *this, decimalSeparator(), readSensors);
  } catch (...) {
    announceSettings();
    throw;
  }
  announceSettings();
}

void Ttgp::announceSettings() {
  AppliedSettings s;
  s.channelName = {Tcfg.name_x, Tcfg.name_y, Tcfg.name_z};
  s.sensorName = m_sensorCaption;
  s.alarmEnabled = {Tcfg.xw, Tcfg.yw, Tcfg.zw};
  s.lowLimit = {Tcfg.xw1, Tcfg.yw1, Tcfg.zw1};
  s.highLimit = {Tcfg.xw2, Tcfg.yw2, Tcfg.zw2};
  s.pollInterval = Timer1->interval();
  s.chartInterval = Tcfg.zader_fx;
  s.sensors = m_cycle.sensors();
  m_cycle.announce(std::move(s));
}

void Ttgp::Timer1Timer() { m_cycle.steps(decimalSeparator()); }

void Ttgp::Button1Click() {
  Tgraf* graf = m_windows.chart;
  if (graf->isVisible()) {
    graf->hide();
    graf->Timer1->setEnabled(false);
  } else {
    showInFront(graf);
    graf->Timer1->setEnabled(true);
  }
}

void Ttgp::Button2Click() {
  // A minimised window counts as visible, so the first press hides it and the next one brings it.
  Tustan* settings = m_windows.settings;
  if (settings->isVisible())
    settings->hide();
  else
    showInFront(settings);
}

void Ttgp::Button3Click() {
  // Shown once; an About window already up is not brought to the front.
  if (!m_windows.about->isVisible()) m_windows.about->show();
}

void Ttgp::setJoyErrorText(const std::string& text) {
  if (text == m_joyErrorText) return;
  m_joyErrorText = text;
  m_windows.joyError->setMessage(QString::fromStdString(text));
}

void Ttgp::setJoyErrorVisible(bool visible) {
  Tdrjoy* drjoy = m_windows.joyError;
  if (drjoy->isVisible() != visible) drjoy->setVisible(visible);
}

void Ttgp::setSensors(bool s1, bool s2) {
  if (sens1->isChecked() == s1 && sens2->isChecked() == s2) return;
  // A checked auto-exclusive radio button refuses to be unchecked.
  sens1->setAutoExclusive(false);
  sens2->setAutoExclusive(false);
  sens1->setChecked(s1);
  sens2->setChecked(s2);
  sens1->setAutoExclusive(true);
  sens2->setAutoExclusive(true);
}

std::string Ttgp::sensorCaption(int sensor) const { return m_sensorCaption[sensor]; }

bool Ttgp::sensorChecked(int sensor) const { return (sensor == 0 ? sens1 : sens2)->isChecked(); }

void Ttgp::setGauge(Channel channel, int position) {
  BarGauge* const g[3] = {gx, gy, gz};
  g[channel]->setProgress(position);
}

void Ttgp::setValueText(Channel channel, const std::string& text) {
  if (text == m_valueText[channel]) return;
  m_valueText[channel] = text;
  QLabel* const l[3] = {tlx, tly, tlz};
  BarGauge* const g[3] = {gx, gy, gz};
  const QString shown = QString::fromStdString(text);
  setAutoReading(l[channel], shown);
  g[channel]->setReading(shown);
}

void Ttgp::setRawText(Channel channel, const std::string& text) {
  if (text == m_rawText[channel]) return;
  m_rawText[channel] = text;
  m_windows.settings->setRawReading(channel, QString::fromStdString(text));
}

void Ttgp::setAlarm(AlarmTarget target, bool alarm) {
  if (m_alarm[target] == alarm) return;
  m_alarm[target] = alarm;
  QWidget* const w[5] = {Label1, Label2, Label3, sens1, sens2};
  setBackground(w[target], alarm ? clRed : clBtnFace());
}

void Ttgp::setSensorFault(Channel channel, FaultCause cause, int32_t reading,
                          std::chrono::system_clock::time_point since) {
  BarGauge* const g[3] = {gx, gy, gz};
  QString text;
  if (cause != FaultCause::None) {
    text = QStringLiteral("Датчик неисправен: ") +
           QString::fromStdString(faultText(cause, reading)) + QStringLiteral(" с ") +
           clockText(since, QStringLiteral("HH:mm:ss"));
  }
  m_faultText[channel] = text;
  describeValue(channel, true);
  g[channel]->setAccessibleDescription(text);
  m_caption.setSensorFaulted(channel, cause != FaultCause::None);
}

void Ttgp::describeValue(Channel channel, bool tell) {
  QLabel* const l[3] = {tlx, tly, tlz};
  QString text = m_faultText[channel];
  if (!m_extremesText[channel].isEmpty()) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += m_extremesText[channel];
  }
  setDescribedTip(l[channel], text, tell);
}

void Ttgp::setAlarmState(AlarmTarget target, AlarmPhase phase,
                         std::chrono::system_clock::time_point since) {
  const QString at = clockText(since, QStringLiteral("HH:mm:ss"));
  QString text;
  switch (phase) {
    case AlarmPhase::Normal:
      text = QStringLiteral("Норма с ") + at;
      break;
    case AlarmPhase::Unacknowledged:
      text = QStringLiteral("Тревога с ") + at + QStringLiteral(", не квитирована");
      break;
    case AlarmPhase::Acknowledged:
      text = QStringLiteral("Тревога, квитирована в ") + at;
      break;
    case AlarmPhase::Returned:
      text = QStringLiteral("Тревога кончилась в ") + at + QStringLiteral(", не квитирована");
      break;
  }
  QWidget* const w[5] = {Label1, Label2, Label3, sens1, sens2};
  setDescribedTip(w[target], text, true);
  emit alarmStatesChanged();
}

void Ttgp::setExtremes(Channel channel, const Extremes& e) {
  m_extremes[channel] = e;
  const char sep = decimalSeparator();
  const QString hm = QStringLiteral("HH:mm");
  const QString since = QStringLiteral("с ") + clockText(e.since(), hm);
  m_extremesText[channel] =
      e.empty() ? QStringLiteral("мин и макс: нет показаний ") + since
                : QStringLiteral("мин ") + QString::fromStdString(valueText(e.min(), sep)) +
                      QStringLiteral(" в ") + clockText(e.minAt(), hm) + QStringLiteral(", макс ") +
                      QString::fromStdString(valueText(e.max(), sep)) + QStringLiteral(" в ") +
                      clockText(e.maxAt(), hm) + QStringLiteral(", ") + since;
  // A reset is told; new extremes follow the readings, whose own notices say they move.
  describeValue(channel, e.empty());
}

bool Ttgp::sensorSignal(int sensor) const { return m_windows.settings->sensorSignal(sensor); }

void Ttgp::tell(const std::string& message) { postMessage(QString::fromStdString(message)); }

void Ttgp::showMessage(const std::string& text) { ::showMessage(QString::fromStdString(text)); }

void Ttgp::setPollInterval(int32_t ms) {
  Timer1->setInterval(ms);
  m_cycle.setPollInterval(Timer1->interval());
}

int32_t Ttgp::pollInterval() const { return Timer1->interval(); }

int32_t Ttgp::chartInterval() const { return m_windows.chart->Timer1->interval(); }

void Ttgp::setChannelCaption(int channel, const std::string& text) {
  QLabel* const l[3] = {Label1, Label2, Label3};
  BarGauge* const g[3] = {gx, gy, gz};
  const QString caption = QString::fromStdString(text);
  setAutoText(l[channel], caption);
  g[channel]->setAccessibleName(caption);
  nameMarkers();
}

void Ttgp::nameMarkers() {
  const struct {
    QLabel* marker;
    const QLabel* channel;
    const char* bound;
    double limit;
  } marks[] = {{wlx, Label1, "нижний", Tcfg.xw1}, {wrx, Label1, "верхний", Tcfg.xw2},
               {wly, Label2, "нижний", Tcfg.yw1}, {wry, Label2, "верхний", Tcfg.yw2},
               {wlz, Label3, "нижний", Tcfg.zw1}, {wrz, Label3, "верхний", Tcfg.zw2}};
  for (const auto& m : marks) {
    QString name = QString::fromUtf8(m.bound) + QStringLiteral(" предел ") +
                   QString::fromStdString(formatFloat(m.limit, decimalSeparator()));
    if (!m.channel->text().isEmpty()) name = m.channel->text() + QStringLiteral(": ") + name;
    m.marker->setAccessibleName(name);
  }
}

void Ttgp::setSensorCaption(int sensor, const std::string& text) {
  // The caption as the window shows it, which the services name the sensor by.
  const QString caption = QString::fromStdString(text);
  m_sensorCaption[sensor] = caption.toStdString();
  QRadioButton* r = sensor == 0 ? sens1 : sens2;
  r->setText(caption);
  fitRadio(r, sensor == 0 ? Room::BesideOther : Room::ToGroupEdge);
}

bool Ttgp::event(QEvent* e) {
  if (e->type() == QEvent::LocaleChange) {
    refreshDecimalSeparator();
    for (int c = 0; c < 3; ++c)
      if (m_extremes[c]) setExtremes(static_cast<Channel>(c), *m_extremes[c]);
  }
  return QWidget::event(e);
}

bool Ttgp::focusNextPrevChild(bool next) {
  QWidget* const order[] = {Button1, Button2, sens1, sens2, Button3};
  constexpr int n = static_cast<int>(std::size(order));
  const QWidget* focus = focusWidget();
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (order[i] == focus) at = i;
  if (at < 0) return QWidget::focusNextPrevChild(next);
  for (int step = 1; step < n; ++step) {
    QWidget* w = order[((next ? at + step : at - step) % n + n) % n];
    if (w->isEnabled() && w->isVisibleTo(this)) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

void Ttgp::limitmarks() {
  nameMarkers();
  const struct {
    QLabel* marker;
    double limit;
  } marks[] = {{wlx, Tcfg.xw1}, {wrx, Tcfg.xw2}, {wly, Tcfg.yw1},
               {wry, Tcfg.yw2}, {wlz, Tcfg.zw1}, {wrz, Tcfg.zw2}};
  for (const auto& m : marks) {
    // A fault leaves this marker and the later ones where they are.
    const int64_t left = roundToInt64(48.0L + static_cast<long double>(m.limit));
    m.marker->move(markerLeft(left), m.marker->y());
  }
}
