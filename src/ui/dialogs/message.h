#pragma once

#include <QString>
#include <functional>

#include "base/notifier.h"

// The program's message dialog: modal, centred, captioned with the application title (and the
// instrument's ending, see captioned()), one "OK".
// Returns when it is closed; timer ticks go on meanwhile.
void showMessage(const QString& text);

// Tests replace the dialog with this; an empty function restores it.
void setMessageHandler(std::function<void(const QString&)> handler);

// From now on every message dialog and error report is handed to `echo` too, as it comes up;
// an empty function ends that. For a start on a platform that draws on no screen, where nobody
// would read the box.
void setMessageEcho(std::function<void(const QString&)> echo);
// Hands `text` to the echo, if one is set.
void echoMessage(const QString& text);

// Shows the message once the handler that asks for it has returned, from the event loop: for
// timer ticks and workers, whose timer would otherwise stand still while the dialog is up.
// Posted messages come one after another in the order posted.
void postMessage(const QString& text);
