#include "ui/dialogs/errorreport.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/guard.h"
#include "ui/dialogs/message.h"
#include "ui/support/title.h"

namespace {

std::function<void(const QString&)> s_errorHandler;

bool s_reportOpen = false;
// Reports posted by failing ticks and not yet shown.
int s_reportsPosted = 0;
QString s_reportShown;
std::vector<QString> s_reportsPending;

void showReport(const QString& text) {
  const WaitingForOk waiting;
  echoMessage(text);
  if (s_errorHandler) {
    s_errorHandler(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, captioned(appTitle()), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

struct TickFault {
  const void* timer;
  QString message;
};
std::vector<TickFault> s_tickFaults;

}  // namespace

QString reportText(const QString& message) {
  if (message.isEmpty() || message.back().unicode() <= u'.') return message;
  return message + QLatin1Char('.');
}

void reportError(const QString& message) {
  const QString text = reportText(message);
  if (s_reportOpen) {
    if (text != s_reportShown &&
        std::find(s_reportsPending.begin(), s_reportsPending.end(), text) == s_reportsPending.end())
      s_reportsPending.push_back(text);
    return;
  }
  s_reportOpen = true;
  struct Close {
    ~Close() {
      s_reportOpen = false;
      s_reportShown.clear();
      s_reportsPending.clear();
    }
  } close;
  s_reportShown = text;
  showReport(text);
  while (!s_reportsPending.empty()) {
    s_reportShown = s_reportsPending.front();
    s_reportsPending.erase(s_reportsPending.begin());
    showReport(s_reportShown);
  }
}

void installErrorReport() {
  setEscapedErrorHandler(
      [](const std::string& message) { reportError(QString::fromUtf8(message)); });
}

namespace {

// A modal box opened inside the tick would stop its own timer until it is closed: Qt delivers no
// timer again while its handler runs.
void postReport(const QString& message) {
  ++s_reportsPosted;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [message] {
        --s_reportsPosted;
        reportError(message);
      },
      Qt::QueuedConnection);
}

}  // namespace

bool reportTickError(const void* timer, const QString& message) {
  for (TickFault& f : s_tickFaults) {
    if (f.timer != timer) continue;
    if (f.message == message) return false;
    f.message = message;
    postReport(message);
    return true;
  }
  s_tickFaults.push_back({timer, message});
  postReport(message);
  return true;
}

bool errorReportUnderWay() { return s_reportOpen || s_reportsPosted > 0; }

void tickCompleted(const void* timer) {
  if (s_tickFaults.empty()) return;
  for (size_t i = 0; i < s_tickFaults.size(); ++i) {
    if (s_tickFaults[i].timer == timer) {
      s_tickFaults.erase(s_tickFaults.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void forgetRepeatedErrors() { s_tickFaults.clear(); }

void setErrorReportHandler(std::function<void(const QString&)> handler) {
  s_errorHandler = std::move(handler);
}
