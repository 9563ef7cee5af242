// Tkalib, the calibration assistant: reference points captured from a channel, the formula fitted
// to them and judged, and the coefficients carried into the settings window.
#pragma once

#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "config/calibrationsection.h"
#include "measurement/calibration.h"
#include "measurement/capture.h"

class CalPlot;
class ChannelSettings;
class PointsTable;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class TickSource;
struct TickRecord;

// The calibration window, not modal. It takes every poll tick of `source` (after the tick): the
// live reading of its channel and, while a point is captured, the capture's running sums. The
// fit is recomputed whenever a point, a tick box, the formula, the range or the settings
// entries it keeps change. The transfer writes the entries of `settings` (the settings
// window, when there is one); its Apply saves them together with the channel's points.
// `cfgFile` is read for the stored points when a channel is opened. What the settings window
// tells (its entries changed, an Apply, a section saved) reaches it through the handlers the
// window set connects.
//
// Made cheaply with the other windows; its controls are built when it is first shown (or
// opened).
class Tkalib : public QWidget {
  Q_OBJECT
 public:
  Tkalib(TickSource& source, std::filesystem::path cfgFile, ChannelSettings* settings);

  // Shows the window in front for channel 0..2 (X, Y, Z); switching from a channel with points
  // taken asks first. Without such points the channel's section and formula are read afresh.
  void openFor(int channel);
  // The channel shown, 0..2.
  int channel() const { return m_channel; }
  // One poll tick, after it ran: the live reading and the capture under way.
  void tick(const TickRecord& record);

  // Test seam: the steady clock of the captures and the live reading, in seconds.
  void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

  // The window's points, in the table's order.
  const std::vector<CalibrationPoint>& points() const { return m_points; }
  // The latest fit.
  const CalibrationResult& result() const { return m_result; }
  bool capturing() const { return m_capturing; }

  void setVisible(bool visible) override;

  // What the settings window tells. An Apply has read them into Tcfg (and may have saved).
  void settingsApplied();
  // Its Apply has saved `saved` as channel `channel`'s section.
  void calibrationSaved(int channel, const StoredCalibration& saved);
  // A coefficient entry or the formula of `channel` changed there.
  void settingsEntriesChanged(int channel);

  // Controls, once built.
  QComboBox *channelBox = nullptr, *kindBox = nullptr;
  QLabel* readingLabel = nullptr;
  QLineEdit* referenceEdit = nullptr;
  QPushButton *iceButton = nullptr, *boilButton = nullptr, *captureButton = nullptr;
  QSpinBox* captureSeconds = nullptr;
  QProgressBar* captureProgress = nullptr;
  PointsTable* pointsTable = nullptr;
  QPushButton *removeButton = nullptr, *clearButton = nullptr;
  QLineEdit *rangeFrom = nullptr, *rangeTo = nullptr;
  std::array<QLineEdit*, 4> resultEdits{};
  QLabel* statusLabel = nullptr;
  CalPlot* calPlot = nullptr;
  QPushButton *transferButton = nullptr, *closeButton = nullptr;

 protected:
  void hideEvent(QHideEvent* event) override;
  // Esc that no control took (an open list closes itself first) closes the window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void captureClicked();
  void startCapture();
  // Ends a capture under way without a point.
  void stopCapture();
  void finishCapture();
  // Why the reference typed cannot be used, or nothing.
  std::optional<QString> referenceUnusable() const;
  void channelChosen(int index);
  // The channel's stored points and the settings' formula, with nothing captured yet.
  void loadChannel(int channel);
  // Switching the channel would lose points: some were taken or changed since the channel's
  // section was read.
  bool pointsWouldBeLost() const;
  void askBoilingPoint();
  void removePoint();
  void clearPoints();
  // The table from the points, then the fit.
  void showPoints();
  void refit();
  // The status line from the state each of its lines tells of.
  void showStatus();
  void transfer();
  // The settings window holds a transfer for this channel that its entries still show.
  bool transferPending() const;
  void updateCaptureAvailability();
  // The settings entries' a..d of the channel as Apply reads them (Tcfg where an entry does not
  // read).
  std::array<double, 4> currentCoefficients() const;
  int settingsKind() const;
  double now() const;

  TickSource& m_source;
  const std::filesystem::path m_cfgFile;
  ChannelSettings* const m_settings;
  std::function<double()> m_clock;
  bool m_built = false;
  bool m_writingSettings = false;  // a transfer is writing the settings' entries
  int m_channel = 0;
  std::vector<CalibrationPoint> m_points;
  // The channel's section as read or last saved.
  std::optional<StoredCalibration> m_stored;
  CalibrationResult m_result;
  // What the last capture (or the refusal to start one) said, and what makes it untrue.
  enum class Note { None, Reference, Stopped, Aborted, Drift };
  Note m_note = Note::None;
  QString m_captureNote;
  size_t m_noteRow = 0;  // Drift: the point it tells of
  double m_captureReference = 0;
  LiveReading m_live;
  double m_liveShown = -1;  // when the live reading was last written
  bool m_capturing = false;
  CaptureStats m_capture;
  double m_captureStart = 0;
  double m_captureLength = 5;
  int m_progressShown = -1;
  // The scale of the axis the points were taken on, kept with them: that of the capture under
  // way, and that of the points (none when not known, or when they were taken on different
  // scales).
  std::optional<AxisScale> m_captureScale;
  std::optional<AxisScale> m_pointsScale;
};
