#pragma once

class QLineEdit;

// Keeps an edit's text on one line: a line break or tab that arrives in it (pasted, say) becomes
// one blank, so what the edit shows is what the windows show and what the file keeps.
void keepOnOneLine(QLineEdit* edit);
