#pragma once

class QLabel;
class QString;
class QWidget;

// What the calibration assistant and its dialog share of their fields.

// A number typed in one of the assistant's own fields, with `own` (the locale's decimal sign) or
// the other one; NaN when it does not read.
double typedNumber(const QString& text, char own);
// A label for `buddy` with a mnemonic; the buddy is named after the label's text.
QLabel* buddyLabel(const QString& text, QWidget* buddy);
