#include "ui/support/fields.h"

#include <QLabel>
#include <QString>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "measurement/numbers.h"

double typedNumber(const QString& text, char own) {
  const std::string s = text.trimmed().toStdString();
  if (s.find_first_of("0123456789") == std::string::npos) return NAN;
  try {
    if (const std::optional<double> v = parseFloat(s, own)) return *v;
    if (const std::optional<double> v = parseFloat(s, own == ',' ? '.' : ',')) return *v;
  } catch (const std::exception&) {
  }
  return NAN;
}

QLabel* buddyLabel(const QString& text, QWidget* buddy, const QString& column) {
  auto* l = new QLabel(text);
  l->setBuddy(buddy);
  QString name = text;
  name.remove(QLatin1Char('&'));
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  buddy->setAccessibleName(name + column);
  return l;
}

QLabel* buddyLabel(const QString& text, QWidget* buddy) { return buddyLabel(text, buddy, {}); }
