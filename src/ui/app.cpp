#include "ui/app.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <optional>
#include <vector>

#include "platform/locale.h"
#include "ui/colours.h"

Ttgp* tgp = nullptr;
Tustan* ustan = nullptr;
Tgraf* graf = nullptr;
Tdrjoy* drjoy = nullptr;
Tabaut* abaut = nullptr;

QString applicationTitle(const QString& executablePath) {
  const QString name = QFileInfo(executablePath).fileName();
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  const QString stem = dot < 0 ? name : name.left(dot);
  if (stem.isEmpty()) return stem;
  // The first character is kept whole, even when it is a surrogate pair.
  const qsizetype first = stem.at(0).isHighSurrogate() && stem.size() > 1 ? 2 : 1;
  return stem.left(first) + stem.mid(first).toLower();
}

namespace {

std::optional<QString> s_title;

}  // namespace

QString appTitle() {
  if (!s_title) s_title = applicationTitle(QCoreApplication::applicationFilePath());
  return *s_title;
}

void setAppTitle(const QString& title) { s_title = title; }

QFont designFont() {
  static const QString family = [] {
    const QStringList families = QFontDatabase::families();
    // Liberation Sans has Arial's widths, the nearest to the bitmap font the layout was drawn
    // with among the freely installable families.
    for (const char* candidate : {"MS Sans Serif", "Liberation Sans", "Arial"}) {
      const QString name = QString::fromLatin1(candidate);
      if (families.contains(name, Qt::CaseInsensitive)) return name;
    }
    return QString();
  }();
  QFont font;
  if (!family.isEmpty()) font.setFamily(family);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

void designWindow(QWidget* window, const QString& name, const QString& caption, int outerWidth,
                  int outerHeight) {
  window->setObjectName(name);
  window->setWindowTitle(caption);
  window->resize(outerWidth - 8, outerHeight - 27);
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, clBtnFace());
  window->setPalette(pal);
  window->setAutoFillBackground(true);
  window->setFont(designFont());
}

namespace {

std::function<void(const QString&)> s_messageHandler;
std::function<void(const QString&)> s_errorHandler;

void showMessageDialog(const QString& text) {
  QDialog dialog;
  dialog.setWindowTitle(appTitle());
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

// The report rule for the final period: none after a period or a character below it.
QString withPeriod(const QString& message) {
  if (message.isEmpty() || message.back().unicode() <= u'.') return message;
  return message + QLatin1Char('.');
}

bool s_reportOpen = false;
QString s_reportShown;
std::vector<QString> s_reportsPending;

void showReport(const QString& text) {
  if (s_errorHandler) {
    s_errorHandler(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, appTitle(), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

struct TickFault {
  const void* timer;
  QString message;
};
std::vector<TickFault> s_tickFaults;

}  // namespace

void showMessage(const QString& text) {
  if (s_messageHandler)
    s_messageHandler(text);
  else
    showMessageDialog(text);
}

void reportError(const QString& message) {
  const QString text = withPeriod(message);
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

void reportTickError(const void* timer, const QString& message) {
  for (TickFault& f : s_tickFaults) {
    if (f.timer != timer) continue;
    if (f.message == message) return;
    f.message = message;
    reportError(message);
    return;
  }
  s_tickFaults.push_back({timer, message});
  reportError(message);
}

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

namespace {

std::optional<char> s_separator;

}  // namespace

char decimalSeparator() {
  if (!s_separator) s_separator = localeDecimalSeparator();
  return *s_separator;
}

void refreshDecimalSeparator() { s_separator = localeDecimalSeparator(); }

void setDecimalSeparator(char separator) { s_separator = separator; }

void setMessageHandler(std::function<void(const QString&)> handler) {
  s_messageHandler = std::move(handler);
}

void setErrorReportHandler(std::function<void(const QString&)> handler) {
  s_errorHandler = std::move(handler);
}
