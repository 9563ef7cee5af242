#include "ui/dialogs/message.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <deque>
#include <utility>

#include "ui/support/title.h"

namespace {

std::function<void(const QString&)> s_messageHandler;
std::function<void(const QString&)> s_messageEcho;

void showMessageDialog(const QString& text) {
  QDialog dialog;
  dialog.setWindowTitle(captioned(appTitle()));
  dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint);
  dialog.setModal(true);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);

  auto* label = new QLabel(&dialog);
  label->setObjectName(QStringLiteral("message"));
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  const int maxWidth = std::max(1, area.width() / 2);
  // Wrapped only when the text is wider than half the screen.
  const int natural =
      label->fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 20), 0, text).width();
  const int width = std::min(maxWidth, natural + 1);
  label->setFixedSize(width, label->heightForWidth(width));

  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setObjectName(QStringLiteral("OK"));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

  const int margin = 16;
  const QSize button = ok->sizeHint().expandedTo(QSize(75, 25));
  const int clientWidth = std::max(label->width(), button.width()) + 2 * margin;
  label->move(margin, margin);
  ok->setGeometry((clientWidth - button.width()) / 2, margin + label->height() + margin,
                  button.width(), button.height());
  dialog.setFixedSize(clientWidth, ok->geometry().bottom() + 1 + margin);
  dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
  ok->setFocus();
  // Esc rejects a QDialog, which closes it as OK does.
  dialog.exec();
}

}  // namespace

void showMessage(const QString& text) {
  const WaitingForOk waiting;
  echoMessage(text);
  if (s_messageHandler)
    s_messageHandler(text);
  else
    showMessageDialog(text);
}

void setMessageHandler(std::function<void(const QString&)> handler) {
  s_messageHandler = std::move(handler);
}

void setMessageEcho(std::function<void(const QString&)> echo) { s_messageEcho = std::move(echo); }

void echoMessage(const QString& text) {
  if (s_messageEcho) s_messageEcho(text);
}

void postMessage(const QString& text) {
  // One after another, in the order posted: a message posted while another posted one is up
  // comes when that one is closed, not on top of it.
  static std::deque<QString> s_posted;
  static bool s_showing = false;
  s_posted.push_back(text);
  if (s_showing || s_posted.size() > 1) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        s_showing = true;
        while (!s_posted.empty()) {
          const QString next = s_posted.front();
          showMessage(next);
          s_posted.pop_front();
        }
        s_showing = false;
      },
      Qt::QueuedConnection);
}
