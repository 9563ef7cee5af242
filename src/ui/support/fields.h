#pragma once

class QLabel;
class QString;
class QWidget;

// What the windows' own fields share.

// A number typed in one of the assistant's own fields, with `own` (the locale's decimal sign) or
// the other one; NaN when it does not read.
double typedNumber(const QString& text, char own);
// A label for `buddy` with a mnemonic; the buddy is named after the label's text (without its
// colon) and then `column`, the column it stands in where the window has several.
QLabel* buddyLabel(const QString& text, QWidget* buddy, const QString& column);
QLabel* buddyLabel(const QString& text, QWidget* buddy);
