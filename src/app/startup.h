#pragma once

#include <QString>
#include <filesystem>

#include "base/instancelock.h"
#include "config/cfglocation.h"

// What the program sets up once its application object exists and before any window: the
// title its captions and messages use (`title`), the ending of every caption for an instrument
// started with its own settings file (`config`, from --config: " (oven)"), what the desktop tells
// its windows by (their class, desktop entry and icon: windowidentity.h), the error report that
// guarded() hands escaped errors to, the design font and the locale's decimal separator. The
// program, the widget tests and the benchmarks start the same way.
void setUpApplication(const QString& title, const std::filesystem::path& config = {});

// The settings file of this run: `config` (from --config, checked already) or, without it, where
// `layout` puts cfg.ini, made from its example on a first start of the System layout.
struct CfgChoice {
  std::filesystem::path file;
  // Why the user's file could not be placed or made, a line for standard error; empty when it
  // could. The program then runs as without cfg.ini.
  QString warning;
};
CfgChoice chooseCfg(const std::filesystem::path& config, CfgLayout layout);

// The lock this instrument holds on its settings file for its whole run, so that a second one
// on the same file is told; a file that does not exist (nothing to save into) is not locked.
InstanceLock lockSettings(const std::filesystem::path& file);
