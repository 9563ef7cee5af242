#pragma once

#include <QString>
#include <functional>

// The general error report for an error that escaped an event handler: a modal stop box with
// the message and a final period. Only one is open at a time; a different message arriving
// meanwhile is shown after it, the same one is dropped.
void reportError(const QString& message);
// Makes this report the one that guarded() hands escaped errors to; at start-up.
void installErrorReport();

// The repeat rule of timer ticks: a failing tick of `timer` reports only a message other than its
// previous failing tick's; a tick that completes forgets it. The report is shown from the event
// loop once the tick has returned, so the failing timer goes on ticking while the box is up.
// Returns false for a repeat, which is not reported.
bool reportTickError(const void* timer, const QString& message);
void tickCompleted(const void* timer);
// True while an error report is on screen or on its way there.
bool errorReportUnderWay();
// The text the report shows for `message`: a final period unless it ends in one or in a
// character below it.
QString reportText(const QString& message);
// After an Apply a fault that repeats may be reported again.
void forgetRepeatedErrors();

// Tests replace the box with this; an empty function restores it. The handler gets the text as
// the box would show it, final period included.
void setErrorReportHandler(std::function<void(const QString&)> handler);
