#pragma once

#include <QString>
#include <functional>

// The general error report for an error that escaped an event handler: a modal stop box with
// the message and a final period. Only one is open at a time; a different message arriving
// meanwhile is shown after it, the same one is dropped.
void reportError(const QString& message);

// The repeat rule of timer ticks: a failing tick of `timer` reports only a message other than its
// previous failing tick's; a tick that completes forgets it.
void reportTickError(const void* timer, const QString& message);
void tickCompleted(const void* timer);
// After an Apply a fault that repeats may be reported again.
void forgetRepeatedErrors();

// Tests replace the box with this; an empty function restores it. The handler gets the text as
// the box would show it, final period included.
void setErrorReportHandler(std::function<void(const QString&)> handler);
