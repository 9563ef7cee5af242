#pragma once

#include <QTableWidget>
#include <vector>

#include "measurement/calibration.h"

// The calibration assistant's table of points (pointsTable), one row per point: its reference
// in °C (the one cell the user types in), the reading, marked while it still moved, the spread,
// the samples, the fit's residual and a tick box for whether the fit uses it.
class PointsTable : public QTableWidget {
  Q_OBJECT
 public:
  enum Column { Reference, Reading, Spread, Samples, Residual, Used, Columns };

  explicit PointsTable(QWidget* parent = nullptr);

  // One row per point, in order, the residuals empty.
  void showPoints(const std::vector<CalibrationPoint>& points, char decimalSeparator);
  // The residual of each row the fit has one for; all empty when `shown` is false.
  void showResiduals(const std::vector<double>& residuals, bool shown, char decimalSeparator);

 signals:
  // The user changed `item`: a reference typed or a tick box switched. The table's own writing
  // is not told.
  void edited(QTableWidgetItem* item);

 private:
  bool m_filling = false;
};
