#include "app/windowidentity.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>
#include <string>

#include "config/cfglocation.h"

namespace {

// Russian letters in Latin ones, as in Russian passports (ICAO 9303); ь is left out.
const char* latin(char32_t c) {
  static const char* const kLetters[] = {
      "a", "b", "v", "g", "d", "e",  "zh", "z",  "i",  "i",    "k",  "l", "m", "n", "o",  "p",
      "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "ie", "y", "",  "e", "iu", "ia"};
  if (c >= U'а' && c <= U'я') return kLetters[c - U'а'];
  if (c == U'ё') return "e";
  return nullptr;
}

// The instrument's name as a class: words of small Latin letters and digits joined by hyphens.
QString classWord(const QString& name) {
  QStringList words;
  QString word;
  const auto endWord = [&] {
    if (!word.isEmpty()) words << word;
    word.clear();
  };
  for (const char32_t c : name.toLower().toUcs4()) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      word += QChar(static_cast<char16_t>(c));
    } else if (const char* l = latin(c)) {
      word += QLatin1String(l);
    } else if (QChar::isLetterOrNumber(c)) {
      endWord();
      words << QLatin1Char('u') + QString::number(static_cast<uint>(c), 16);
    } else {
      endWord();
    }
  }
  endWord();
  return words.join(QLatin1Char('-'));
}

// "kalorix-" and the instrument's name as a class; empty without one.
QString instrumentClass(const std::filesystem::path& config) {
  const QString word =
      config.empty() ? QString() : classWord(QString::fromStdString(instrumentName(config)));
  return word.isEmpty() ? QString() : QStringLiteral("kalorix-") + word;
}

}  // namespace

WindowIdentity windowIdentity(const QString& title, const std::filesystem::path& config) {
  const QString own = instrumentClass(config);
  if (own.isEmpty()) return {title, QStringLiteral("org.kalorix.Kalorix")};
  return {own, own};
}

void nameWindowInstance(const std::filesystem::path& config) {
  const QByteArray instance = instrumentClass(config).toUtf8();
  if (!instance.isEmpty() && qgetenv("RESOURCE_NAME") != instance)
    qputenv("RESOURCE_NAME", instance);
}

void setUpWindowIdentity(const QString& title, const std::filesystem::path& config) {
  const WindowIdentity id = windowIdentity(title, config);
  // Only the name: a display name would be appended to every window caption.
  QCoreApplication::setApplicationName(id.windowClass);
  nameWindowInstance(config);
  QGuiApplication::setDesktopFileName(id.desktopFileName);
  // Set once the event loop runs, after the first window is on its way: the first image read
  // loads Qt's image plugins, which would hold that window up by a millisecond or more.
  QTimer::singleShot(0, qApp, [] { QGuiApplication::setWindowIcon(programIcon()); });
}

QIcon programIcon() {
  // Built into a static library, the resource is kept only when something names it.
  Q_INIT_RESOURCE(kalorix_window_icon);
  QIcon icon;
  for (const int size : {16, 32, 48, 64})
    icon.addFile(QStringLiteral(":/kalorix/hicolor/%1x%1/apps/kalorix.png").arg(size));
  return icon;
}
