#include "app/windowidentity.h"

#include <QDirIterator>

QIcon programIcon() {
  // Built into a static library, the resource is kept only when something names it.
  Q_INIT_RESOURCE(kalorix_window_icon);
  QIcon icon;
  QDirIterator it(QStringLiteral(":/kalorix/hicolor"), {QStringLiteral("kalorix.png")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) icon.addFile(it.next());
  return icon;
}
