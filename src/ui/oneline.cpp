#include "ui/oneline.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QString>

void keepOnOneLine(QLineEdit* edit) {
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\r\n\t\v\f\u2028\u2029]"));
    if (!text.contains(breaks)) return;
    // A CR LF pair becomes one blank: the cursor moves back by one for each before it.
    const int cursor = edit->cursorPosition();
    const int pairs = static_cast<int>(text.left(cursor).count(QStringLiteral("\r\n")));
    QString one = text;
    one.replace(breaks, QStringLiteral(" "));
    edit->setText(one);
    edit->setCursorPosition(cursor - pairs);
  });
}
