#pragma once

#include <QString>
#include <functional>

// The program's message dialog: modal, centred, captioned with the application title, one "OK".
// Returns when it is closed; timer ticks go on meanwhile.
void showMessage(const QString& text);

// Tests replace the dialog with this; an empty function restores it.
void setMessageHandler(std::function<void(const QString&)> handler);
