// Tkalib, the calibration assistant: reference points captured from a channel, the formula fitted
// to them and judged, and the coefficients carried into the settings window.
#include "ui/windows/calibrationwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "config/cfgsave.h"
#include "measurement/conversion.h"
#include "measurement/numbers.h"
#include "measurement/settings.h"
#include "measurement/tick.h"
#include "measurement/ticksource.h"
#include "platform/separator.h"
#include "ui/dialogs/boilingdialog.h"
#include "ui/dialogs/guard.h"
#include "ui/support/fields.h"
#include "ui/support/placement.h"
#include "ui/support/title.h"
#include "ui/widgets/calplot.h"
#include "ui/widgets/pointstable.h"
#include "ui/windows/channelsettings.h"

namespace {

const char* const kLetter[3] = {"X", "Y", "Z"};

// The live reading is rewritten at most this often: a 1 ms poll would lay it out 1000 times a
// second.
constexpr double kLiveEvery = 0.25;

QString q(const std::string& s) { return QString::fromStdString(s); }

// A number typed in one of the assistant's own fields, with either decimal sign; NaN when it
// does not read.
double typed(const QString& text) { return typedNumber(text, decimalSeparator()); }

// A settings entry as Apply reads it (the locale's sign only); NaN when it does not read.
double applyReads(const QString& entry) {
  try {
    return parseFloat(entry.toStdString(), decimalSeparator()).value_or(NAN);
  } catch (const std::exception&) {
    return NAN;
  }
}

bool samePoints(const std::vector<CalibrationPoint>& a, const std::vector<CalibrationPoint>& b) {
  const auto same = [](const CalibrationPoint& p, const CalibrationPoint& q) {
    auto equal = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return equal(p.reference, q.reference) && equal(p.reading, q.reading) && equal(p.sd, q.sd) &&
           p.samples == q.samples && p.used == q.used && p.drifting == q.drifting;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

QString numberText(double v) {
  return std::isfinite(v) ? q(formatFloat(v, decimalSeparator())) : QString();
}

QPushButton* button(const char* name, const QString& text) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  b->setAccessibleName(QString(text).remove(QLatin1Char('&')));
  b->setAutoDefault(false);
  return b;
}

QLineEdit* entry(const char* name) {
  auto* e = new QLineEdit;
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

}  // namespace

Tkalib::Tkalib(TickSource& source, std::filesystem::path cfgFile, ChannelSettings* settings)
    : m_source(source), m_cfgFile(std::move(cfgFile)), m_settings(settings) {
  setObjectName(QStringLiteral("Tkalib"));
  setWindowTitle(captioned(QStringLiteral("Калибровка")));
  m_clock = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

double Tkalib::now() const { return m_clock(); }

void Tkalib::setVisible(bool visible) {
  // The controls are made when the window is first shown, not at start-up (nor when Qt polishes
  // the hidden window from the event loop).
  if (visible && !m_built) guarded([this] { build(); });
  QWidget::setVisible(visible);
}

void Tkalib::build() {
  if (m_built) return;
  m_built = true;

  channelBox = new QComboBox;
  channelBox->setObjectName(QStringLiteral("channelBox"));
  for (int c = 0; c < 3; ++c) channelBox->addItem(QString());
  kindBox = new QComboBox;
  kindBox->setObjectName(QStringLiteral("kindBox"));
  for (const char* f : kFormulaText) kindBox->addItem(QString::fromLatin1(f));

  readingLabel = new QLabel;
  readingLabel->setObjectName(QStringLiteral("readingLabel"));
  readingLabel->setTextFormat(Qt::PlainText);
  readingLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  readingLabel->setFocusPolicy(Qt::StrongFocus);
  readingLabel->setAccessibleDescription(QStringLiteral("Показание сейчас"));

  referenceEdit = entry("referenceEdit");
  iceButton = button("iceButton", QStringLiteral("Тающий &лёд: 0 °C"));
  boilButton = button("boilButton", QStringLiteral("Кипящая &вода…"));

  captureButton = button("captureButton", QStringLiteral("&Снять точку"));
  captureSeconds = new QSpinBox;
  captureSeconds->setObjectName(QStringLiteral("captureSeconds"));
  captureSeconds->setRange(1, 600);
  captureSeconds->setValue(5);
  captureProgress = new QProgressBar;
  captureProgress->setObjectName(QStringLiteral("captureProgress"));
  captureProgress->setRange(0, 100);
  captureProgress->setValue(0);
  captureProgress->setAccessibleName(QStringLiteral("Ход съёмки"));

  pointsTable = new PointsTable;
  removeButton = button("removeButton", QStringLiteral("&Удалить точку"));
  clearButton = button("clearButton", QStringLiteral("Оч&истить"));

  rangeFrom = entry("rangeFrom");
  rangeTo = entry("rangeTo");

  const char* const resultNames[4] = {"resultA", "resultB", "resultC", "resultD"};
  for (int k = 0; k < 4; ++k) {
    resultEdits[k] = entry(resultNames[k]);
    resultEdits[k]->setReadOnly(true);
  }
  statusLabel = new QLabel;
  statusLabel->setObjectName(QStringLiteral("statusLabel"));
  statusLabel->setTextFormat(Qt::PlainText);
  statusLabel->setWordWrap(true);
  statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  statusLabel->setFocusPolicy(Qt::StrongFocus);
  statusLabel->setAccessibleDescription(QStringLiteral("Итог расчёта"));
  statusLabel->setMinimumHeight(60);
  statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  calPlot = new CalPlot;

  transferButton = button("transferButton", QStringLiteral("&Перенести в настройки"));
  closeButton = button("closeButton", QStringLiteral("&Закрыть"));

  // The layout, top to bottom in the order of the steps.
  auto* top = new QGridLayout;
  top->addWidget(buddyLabel(QStringLiteral("&Канал:"), channelBox), 0, 0);
  top->addWidget(channelBox, 0, 1);
  top->addWidget(buddyLabel(QStringLiteral("&Формула:"), kindBox), 0, 2);
  top->addWidget(kindBox, 0, 3);
  top->addWidget(readingLabel, 1, 0, 1, 4);
  top->addWidget(buddyLabel(QStringLiteral("&Эталон, °C:"), referenceEdit), 2, 0);
  top->addWidget(referenceEdit, 2, 1);
  top->addWidget(iceButton, 2, 2);
  top->addWidget(boilButton, 2, 3);
  top->addWidget(captureButton, 3, 0, 1, 2);
  auto* seconds = new QHBoxLayout;
  seconds->addWidget(buddyLabel(QStringLiteral("Съё&мка, с:"), captureSeconds));
  seconds->addWidget(captureSeconds);
  seconds->addWidget(captureProgress, 1);
  top->addLayout(seconds, 3, 2, 1, 2);

  auto* pointsButtons = new QHBoxLayout;
  auto* pointsLabel = buddyLabel(QStringLiteral("&Точки:"), pointsTable);
  pointsButtons->addWidget(pointsLabel);
  pointsButtons->addStretch(1);
  pointsButtons->addWidget(removeButton);
  pointsButtons->addWidget(clearButton);

  auto* range = new QHBoxLayout;
  range->addWidget(buddyLabel(QStringLiteral("&Диапазон, °C: от"), rangeFrom));
  range->addWidget(rangeFrom);
  range->addWidget(buddyLabel(QStringLiteral("д&о"), rangeTo));
  range->addWidget(rangeTo);
  range->addStretch(1);

  auto* results = new QHBoxLayout;
  const char* const letters[4] = {"&a", "&b", "&c", "&d"};
  for (int k = 0; k < 4; ++k) {
    results->addWidget(buddyLabel(QString::fromLatin1(letters[k]), resultEdits[k]));
    results->addWidget(resultEdits[k], 1);
  }

  auto* plotLabel = new QLabel(QStringLiteral("&График:"));
  plotLabel->setBuddy(calPlot);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(transferButton);
  bottom->addWidget(closeButton);

  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(pointsButtons);
  all->addWidget(pointsTable, 2);
  all->addLayout(range);
  all->addLayout(results);
  all->addWidget(statusLabel);
  all->addWidget(plotLabel);
  all->addWidget(calPlot, 3);
  all->addLayout(bottom);

  QWidget* const order[] = {
      channelBox,    kindBox,        readingLabel,   referenceEdit,  iceButton,      boilButton,
      captureButton, captureSeconds, pointsTable,    removeButton,   clearButton,    rangeFrom,
      rangeTo,       resultEdits[0], resultEdits[1], resultEdits[2], resultEdits[3], statusLabel,
      calPlot,       transferButton, closeButton};
  for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);

  connect(channelBox, &QComboBox::activated, this,
          [this](int i) { guarded([this, i] { channelChosen(i); }); });
  connect(kindBox, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { refit(); }); });
  connect(iceButton, &QPushButton::clicked, this, [this] {
    guarded([this] { referenceEdit->setText(q(formatFloat(0.0, decimalSeparator()))); });
  });
  connect(boilButton, &QPushButton::clicked, this,
          [this] { guarded([this] { askBoilingPoint(); }); });
  connect(captureButton, &QPushButton::clicked, this,
          [this] { guarded([this] { captureClicked(); }); });
  connect(removeButton, &QPushButton::clicked, this,
          [this] { guarded([this] { removePoint(); }); });
  connect(clearButton, &QPushButton::clicked, this, [this] { guarded([this] { clearPoints(); }); });
  for (QLineEdit* e : {rangeFrom, rangeTo})
    connect(e, &QLineEdit::textChanged, this, [this] { guarded([this] { refit(); }); });
  connect(referenceEdit, &QLineEdit::textChanged, this, [this] {
    guarded([this] {
      if (m_note != Note::Reference) return;
      m_note = Note::None;
      showStatus();
    });
  });
  connect(pointsTable, &PointsTable::edited, this, [this](QTableWidgetItem* item) {
    guarded([this, item] {
      const int row = item->row();
      if (row < 0 || row >= static_cast<int>(m_points.size())) return;
      if (item->column() == PointsTable::Reference) m_points[row].reference = typed(item->text());
      if (item->column() == PointsTable::Used)
        m_points[row].used = item->checkState() == Qt::Checked;
      refit();
    });
  });
  connect(transferButton, &QPushButton::clicked, this, [this] { guarded([this] { transfer(); }); });
  connect(closeButton, &QPushButton::clicked, this, [this] { guarded([this] { close(); }); });

  // Polling may be stopped or started by an Apply at any time, with no tick to say so.
  auto* availability = new QTimer(this);
  availability->setInterval(500);
  connect(availability, &QTimer::timeout, this,
          [this] { guarded([this] { updateCaptureAvailability(); }); });
  availability->start();

  resize(600, 660);
  loadChannel(m_channel);
}

void Tkalib::openFor(int channel) {
  if (channel < 0 || channel > 2) channel = 0;
  build();
  for (int c = 0; c < 3; ++c)
    channelBox->setItemText(
        c, QString::fromLatin1(kLetter[c]) + QStringLiteral(" — ") + q(channelName(Tcfg, c)));
  if (channel != m_channel) {
    channelBox->setCurrentIndex(channel);
    channelChosen(channel);
  } else if (!m_capturing && !pointsWouldBeLost()) {
    // The section and the settings as they are now.
    loadChannel(channel);
  } else {
    refit();
  }
  updateCaptureAvailability();
  showInFront(this);
}

void Tkalib::tick(const TickRecord& record) {
  // Nothing to do for a window nobody sees.
  if (!m_built || !isVisible()) return;
  const double t = now();
  if (record.code != JOYERR_NOERROR) {
    m_live.clear();
    if (m_capturing) {
      m_capture.abort(record.code);
      finishCapture();
    }
    if (m_liveShown != -2) {
      readingLabel->setText(QStringLiteral("Показание сейчас: нет"));
      m_liveShown = -2;
    }
    return;
  }
  const uint32_t axis = m_channel == 0   ? record.joy.wYpos
                        : m_channel == 1 ? record.joy.wXpos
                                         : record.joy.wZpos;
  const auto reading = static_cast<int32_t>(axis);
  m_live.add(reading, t);
  // The joystick reads again: what its loss cost is told no longer.
  if (m_note == Note::Aborted) {
    m_note = Note::None;
    showStatus();
  }
  if (m_capturing) {
    m_captureScale = record.readingScale[m_channel];
    const double elapsed = t - m_captureStart;
    m_capture.add(reading, elapsed);
    const int progress = static_cast<int>(std::clamp(elapsed / m_captureLength * 100, 0.0, 100.0));
    if (progress != m_progressShown) {
      captureProgress->setValue(progress);
      m_progressShown = progress;
    }
    if (elapsed >= m_captureLength) finishCapture();
  }
  if (m_liveShown < 0 || t - m_liveShown >= kLiveEvery || t < m_liveShown) {
    readingLabel->setText(q(m_live.text(decimalSeparator())));
    m_liveShown = t;
  }
}

void Tkalib::hideEvent(QHideEvent* e) {
  // Closing the window stops a capture; the live reading starts afresh when it is back. A
  // minimised window (a hide the system sends) is still open and goes on.
  if (!e->spontaneous())
    guarded([this] {
      if (m_capturing) stopCapture();
      m_live.clear();
      m_liveShown = -1;
      if (m_built) readingLabel->clear();
    });
  QWidget::hideEvent(e);
}

void Tkalib::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Cancel)) {
    guarded([this] { close(); });
    return;
  }
  QWidget::keyPressEvent(e);
}

void Tkalib::captureClicked() {
  if (m_capturing) {
    stopCapture();
    m_note = Note::Stopped;
    m_captureNote = QStringLiteral("Съёмка остановлена: точка не снята.");
    showStatus();
  } else {
    startCapture();
  }
}

std::optional<QString> Tkalib::referenceUnusable() const {
  const QString text = referenceEdit->text().trimmed();
  if (text.isEmpty())
    return QStringLiteral("Съёмка не начата: введите температуру эталона в «Эталон, °C».");
  if (!std::isfinite(typed(text)))
    return QStringLiteral("Съёмка не начата: «%1» в «Эталон, °C» не читается как число.").arg(text);
  return std::nullopt;
}

void Tkalib::startCapture() {
  if (captureUnavailable(m_source.pollInterval())) {
    updateCaptureAvailability();
    return;
  }
  // The reference is the one typed when the capture starts.
  if (const std::optional<QString> why = referenceUnusable()) {
    m_note = Note::Reference;
    m_captureNote = *why;
    showStatus();
    return;
  }
  m_captureReference = typed(referenceEdit->text());
  // What the last capture said is history once another one runs.
  m_note = Note::None;
  showStatus();
  m_capture = CaptureStats{};
  m_captureScale.reset();
  m_captureStart = now();
  m_captureLength = captureSeconds->value();
  m_capturing = true;
  m_progressShown = 0;
  captureProgress->setValue(0);
  captureButton->setText(QStringLiteral("Оста&новить"));
  captureButton->setAccessibleName(QStringLiteral("Остановить"));
  captureSeconds->setEnabled(false);
}

void Tkalib::stopCapture() {
  m_capturing = false;
  m_progressShown = -1;
  captureProgress->setValue(0);
  captureButton->setText(QStringLiteral("&Снять точку"));
  captureButton->setAccessibleName(QStringLiteral("Снять точку"));
  captureSeconds->setEnabled(true);
}

void Tkalib::finishCapture() {
  const CaptureStats stats = m_capture;
  stopCapture();
  const std::optional<std::string> said = stats.message(decimalSeparator());
  m_captureNote = said ? q(*said) : QString();
  if (stats.aborted()) {
    m_note = Note::Aborted;
  } else if (stats.count() == 0) {
    m_note = Note::Stopped;
    m_captureNote = QStringLiteral("Показаний не было: точка не снята.");
  } else {
    // Points from two scales have none in common.
    if (m_points.empty())
      m_pointsScale = m_captureScale;
    else if (m_pointsScale != m_captureScale)
      m_pointsScale.reset();
    m_points.push_back(stats.point(m_captureReference));
    m_note = said ? Note::Drift : Note::None;
    m_noteRow = m_points.size() - 1;
    showPoints();
    return;
  }
  showStatus();
}

void Tkalib::updateCaptureAvailability() {
  const bool available = !captureUnavailable(m_source.pollInterval());
  if (!available) {
    if (m_capturing) stopCapture();
    // No tick comes to say that the reading shown is no longer live.
    if (m_liveShown != -2) {
      m_live.clear();
      readingLabel->setText(QStringLiteral("Показание сейчас: нет"));
      m_liveShown = -2;
    }
  }
  if (captureButton->isEnabled() != available) {
    captureButton->setEnabled(available);
    showStatus();
  }
}

void Tkalib::channelChosen(int index) {
  if (index == m_channel || index < 0 || index > 2) return;
  if (pointsWouldBeLost()) {
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Точки канала %1 будут потеряны. Продолжить?")
                        .arg(QLatin1String(kLetter[m_channel])),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("channelQuestion"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Нет"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
      const QSignalBlocker block(channelBox);
      channelBox->setCurrentIndex(m_channel);
      return;
    }
  }
  if (m_capturing) stopCapture();
  loadChannel(index);
}

void Tkalib::loadChannel(int channel) {
  m_channel = channel;
  {
    const QSignalBlocker block(channelBox);
    channelBox->setCurrentIndex(channel);
  }
  m_live.clear();
  m_liveShown = -1;
  readingLabel->clear();
  m_note = Note::None;
  m_points.clear();
  m_stored.reset();
  std::string text;
  if (readAll(m_cfgFile, text)) m_stored = readCalibrationSection(text, channel);
  if (m_stored) m_points = m_stored->points;
  m_pointsScale = m_stored ? m_stored->scale : std::nullopt;
  {
    const QSignalBlocker block(kindBox);
    kindBox->setCurrentIndex(settingsKind());
  }
  showPoints();
}

bool Tkalib::pointsWouldBeLost() const {
  // The points of the channel's section stay there; only what was taken or changed since goes.
  return !m_points.empty() && !(m_stored && samePoints(m_points, m_stored->points));
}

int Tkalib::settingsKind() const {
  const int kind = m_settings ? m_settings->enteredKind(m_channel) : channelKind(Tcfg, m_channel);
  return kind >= 0 && kind <= 2 ? kind : 1;
}

std::array<double, 4> Tkalib::currentCoefficients() const {
  std::array<double, 4> out = channelCoefficients(Tcfg, m_channel);
  if (!m_settings) return out;
  for (int k = 0; k < 4; ++k) {
    const double v = applyReads(m_settings->enteredCoefficient(m_channel, k));
    if (std::isfinite(v)) out[k] = v;
  }
  return out;
}

void Tkalib::askBoilingPoint() {
  if (const std::optional<QString> t = ::askBoilingPoint(this)) referenceEdit->setText(*t);
}

void Tkalib::removePoint() {
  const int row = pointsTable->currentRow();
  if (row < 0 || row >= static_cast<int>(m_points.size())) return;
  m_points.erase(m_points.begin() + row);
  if (m_note == Note::Drift && m_noteRow == static_cast<size_t>(row)) m_note = Note::None;
  if (m_note == Note::Drift && m_noteRow > static_cast<size_t>(row)) --m_noteRow;
  showPoints();
}

void Tkalib::clearPoints() {
  m_points.clear();
  m_pointsScale.reset();
  m_note = Note::None;
  showPoints();
}

void Tkalib::showPoints() {
  pointsTable->showPoints(m_points, decimalSeparator());
  refit();
}

void Tkalib::refit() {
  if (!m_built) return;
  const char sep = decimalSeparator();
  const int kind = kindBox->currentIndex();
  const std::array<double, 4> current = currentCoefficients();
  m_result = fitCalibration(kind, m_points, current, typed(rangeFrom->text()),
                            typed(rangeTo->text()), sep);
  const bool ok = m_result.verdict != Verdict::Refuse;
  showStatus();

  for (int k = 0; k < 4; ++k) {
    QString text;
    if (ok)
      text = m_result.fitted[k] ? q(m_result.texts[k])
             : m_settings       ? m_settings->enteredCoefficient(m_channel, k)
                                : q(m_result.texts[k]);
    resultEdits[k]->setText(text);
    resultEdits[k]->setCursorPosition(0);
  }
  transferButton->setEnabled(ok);

  pointsTable->showResiduals(m_result.residuals, ok, sep);

  // The working range's default is the points' span.
  if (std::isfinite(m_result.rangeFrom) && std::isfinite(m_result.rangeTo)) {
    rangeFrom->setPlaceholderText(numberText(m_result.rangeFrom));
    rangeTo->setPlaceholderText(numberText(m_result.rangeTo));
  } else {
    rangeFrom->setPlaceholderText(QString());
    rangeTo->setPlaceholderText(QString());
  }

  CalPlot::Data data;
  data.kind = kind;
  data.coefficients = m_result.entered;
  data.curve = ok;
  data.points = m_points;
  data.pole = kind == 2 ? m_result.vertex : m_result.pole;
  data.vertex = kind == 2;
  data.rangeFrom = m_result.rangeFrom;
  data.rangeTo = m_result.rangeTo;
  data.separator = sep;
  calPlot->setData(std::move(data));
}

void Tkalib::showStatus() {
  if (!m_built) return;
  QStringList lines;
  if (const std::optional<std::string> off = captureUnavailable(m_source.pollInterval()))
    lines << q(*off);
  if (m_note != Note::None) lines << m_captureNote;
  const bool pending = transferPending();
  // The table shows the stored points, and the applied settings are not what they gave.
  if (m_stored && !m_points.empty() && samePoints(m_points, m_stored->points) && !pending &&
      settingsDifferFromStored(channelKind(Tcfg, m_channel), channelCoefficients(Tcfg, m_channel),
                               *m_stored))
    lines << QString::fromUtf8(kSettingsDifferText);
  for (const std::string& s : m_result.status) lines << q(s);
  if (pending)
    lines << QStringLiteral(
                 "Коэффициенты перенесены в столбец %1 окна «Настройка». Нажмите "
                 "«Применить», чтобы они вступили в силу и сохранились.")
                 .arg(QLatin1String(kLetter[m_channel]));
  statusLabel->setText(lines.join(QLatin1Char('\n')));
}

bool Tkalib::transferPending() const {
  if (!m_settings) return false;
  const std::optional<StoredCalibration>& pending = m_settings->pendingCalibration(m_channel);
  return pending && !settingsDifferFromStored(m_settings->enteredKind(m_channel),
                                              currentCoefficients(), *pending);
}

void Tkalib::settingsApplied() {
  // Opening the window reads everything afresh.
  if (!m_built || !isVisible()) return;
  updateCaptureAvailability();
  refit();
}

void Tkalib::calibrationSaved(int channel, const StoredCalibration& saved) {
  if (m_built && channel == m_channel) m_stored = saved;
}

void Tkalib::settingsEntriesChanged(int channel) {
  // The fit shown is always the one a transfer would carry.
  if (channel == m_channel && isVisible() && !m_writingSettings) refit();
}

void Tkalib::transfer() {
  // The settings as they are now: what is written is the fit shown from here on.
  refit();
  if (m_result.verdict == Verdict::Refuse || !m_settings) return;
  const int kind = kindBox->currentIndex();
  std::array<std::optional<QString>, 4> coefficients;
  for (int k = 0; k < 4; ++k)
    if (m_result.fitted[k]) coefficients[k] = q(m_result.texts[k]);
  StoredCalibration stored;
  stored.kind = kind;
  // A row without a reference or a reading tells nothing later.
  for (const CalibrationPoint& p : m_points)
    if (std::isfinite(p.reference) && std::isfinite(p.reading)) stored.points.push_back(p);
  stored.coefficients = m_result.entered;
  stored.scale = m_pointsScale;
  const QDateTime local = QDateTime::currentDateTime();
  stored.time =
      isoTimeText(std::chrono::sys_seconds(std::chrono::seconds(local.toSecsSinceEpoch())),
                  std::chrono::seconds(local.offsetFromUtc()));
  {
    // What is written there is the fit itself: nothing to follow.
    const QScopedValueRollback writing(m_writingSettings, true);
    m_settings->transferCalibration(m_channel, kind, coefficients, std::move(stored));
  }
  showStatus();
  m_settings->showApply();
}
