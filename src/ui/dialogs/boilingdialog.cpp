#include "ui/dialogs/boilingdialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <string>

#include "base/guard.h"
#include "measurement/boiling.h"
#include "measurement/numbers.h"
#include "platform/separator.h"
#include "ui/support/fields.h"
#include "ui/support/title.h"

std::optional<QString> askBoilingPoint(QWidget* parent) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("boilDialog"));
  dialog.setWindowTitle(captioned(QStringLiteral("Кипящая вода")));
  auto* pressure = new QLineEdit(QString::fromStdString(formatFloat(1013.25, decimalSeparator())));
  pressure->setObjectName(QStringLiteral("pressureEdit"));
  auto* altitude = new QLineEdit;
  altitude->setObjectName(QStringLiteral("altitudeEdit"));
  auto* result = new QLabel;
  result->setObjectName(QStringLiteral("boilingLabel"));
  auto* note = new QLabel(QStringLiteral(
      "Без давления на станции — по высоте над уровнем моря (стандартная атмосфера); "
      "погода сдвигает точку кипения примерно на ±0,8 °C."));
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Записать"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  auto* form = new QFormLayout(&dialog);
  form->addRow(buddyLabel(QStringLiteral("&Давление на станции, гПа:"), pressure), pressure);
  form->addRow(buddyLabel(QStringLiteral("или &высота, м:"), altitude), altitude);
  form->addRow(note);
  form->addRow(result);
  form->addRow(buttons);
  // The station pressure when it reads, else the altitude's standard pressure.
  auto boiling = [pressure, altitude]() -> std::string {
    const double p = typedNumber(pressure->text(), decimalSeparator());
    const double hpa = std::isfinite(p)
                           ? p
                           : stationPressureHpa(typedNumber(altitude->text(), decimalSeparator()));
    return boilingPointText(hpa, decimalSeparator());
  };
  auto show = [result, boiling] {
    const std::string t = boiling();
    result->setText(t.empty() ? QStringLiteral("Точка кипения: —")
                              : QStringLiteral("Точка кипения: ") + QString::fromStdString(t) +
                                    QStringLiteral(" °C"));
  };
  QObject::connect(pressure, &QLineEdit::textChanged, &dialog, [show] { guarded(show); });
  QObject::connect(altitude, &QLineEdit::textChanged, &dialog, [pressure, show] {
    guarded([&] {
      pressure->clear();
      show();
    });
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  show();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const std::string t = boiling();
  if (t.empty()) return std::nullopt;
  return QString::fromStdString(t);
}
