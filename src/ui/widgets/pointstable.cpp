#include "ui/widgets/pointstable.h"

#include <QHeaderView>
#include <QScopedValueRollback>
#include <cmath>
#include <string>

#include "measurement/numbers.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QString numberText(double v, char sep) {
  return std::isfinite(v) ? q(formatFloat(v, sep)) : QString();
}

}  // namespace

PointsTable::PointsTable(QWidget* parent) : QTableWidget(0, Columns, parent) {
  setObjectName(QStringLiteral("pointsTable"));
  setHorizontalHeaderLabels({QStringLiteral("Эталон, °C"), QStringLiteral("Показание"),
                             QStringLiteral("Разброс"), QStringLiteral("Отсчётов"),
                             QStringLiteral("Остаток, °C"), QStringLiteral("В расчёт")});
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setTabKeyNavigation(false);
  setMinimumHeight(120);
  connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!m_filling) emit edited(item);
  });
}

void PointsTable::showPoints(const std::vector<CalibrationPoint>& points, char sep) {
  const QScopedValueRollback filling(m_filling, true);
  setRowCount(static_cast<int>(points.size()));
  for (int r = 0; r < static_cast<int>(points.size()); ++r) {
    const CalibrationPoint& p = points[r];
    auto item = [&](int column, const QString& text, bool editable) {
      auto* it = new QTableWidgetItem(text);
      Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
      if (editable) flags |= Qt::ItemIsEditable;
      it->setFlags(flags);
      setItem(r, column, it);
      return it;
    };
    item(Reference, numberText(p.reference, sep), true);
    const QString reading = std::isfinite(p.reading)
                                ? q(formatFloat(std::round(p.reading * 100) / 100, sep))
                                : QString();
    QTableWidgetItem* readingItem =
        item(Reading, p.drifting ? reading + QStringLiteral(" (менялось)") : reading, false);
    if (p.drifting) {
      readingItem->setData(Qt::AccessibleTextRole,
                           reading + QStringLiteral(", при съёмке ещё менялось"));
      readingItem->setToolTip(
          QStringLiteral("Показание при съёмке ещё менялось: снимите точку заново."));
    }
    item(Spread, q(approxText(p.sd, sep)), false);
    item(Samples, QString::number(p.samples), false);
    item(Residual, QString(), false);
    QTableWidgetItem* used = item(Used, QString(), false);
    used->setFlags(used->flags() | Qt::ItemIsUserCheckable);
    used->setCheckState(p.used ? Qt::Checked : Qt::Unchecked);
  }
}

void PointsTable::showResiduals(const std::vector<double>& residuals, bool shown, char sep) {
  const QScopedValueRollback filling(m_filling, true);
  for (int r = 0; r < rowCount() && r < static_cast<int>(residuals.size()); ++r) {
    const double res = residuals[r];
    if (QTableWidgetItem* it = item(r, Residual))
      it->setText(shown && std::isfinite(res) ? q(approxText(res, sep)) : QString());
  }
}
