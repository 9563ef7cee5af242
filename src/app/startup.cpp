#include "app/startup.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include "app/windowidentity.h"
#include "platform/separator.h"
#include "ui/dialogs/errorreport.h"
#include "ui/support/design.h"
#include "ui/support/title.h"

void setUpApplication(const QString& title, const std::filesystem::path& config) {
  setAppTitle(title);
  installErrorReport();
  setCaptionSuffix(config.empty() ? QString() : QString::fromStdString(instrumentSuffix(config)));
  setUpWindowIdentity(appTitle(), config);
  QApplication::setFont(designFont());
  refreshDecimalSeparator();
}

CfgChoice chooseCfg(const std::filesystem::path& config, CfgLayout layout) {
  if (!config.empty()) return {config, {}};
  const CfgLocation where = locateCfg(layout);
  return {where.path, QString::fromStdString(where.warning)};
}

InstanceLock lockSettings(const std::filesystem::path& file) {
  struct stat st {};
  if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return InstanceLock(file);
}
