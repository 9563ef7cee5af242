#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/cfgsave.h"

// What reading and writing cfg.ini reach outside the core; the windows implement it.
class CfgHost {
 public:
  virtual ~CfgHost() = default;
  // Shows a message in the message dialog and returns when it is closed.
  virtual void showMessage(const std::string& text) = 0;
  // Sets the poll timer's interval (0 or less stops it).
  virtual void setPollInterval(int32_t ms) = 0;
  // Current intervals of the poll and chart timers, as saved.
  virtual int32_t pollInterval() const = 0;
  virtual int32_t chartInterval() const = 0;
  // Caption of the main window's channel name label (Label1..3).
  virtual void setChannelCaption(int channel, const std::string& text) = 0;
  // Caption of sensor radio button 0 (sens1) or 1 (sens2).
  virtual void setSensorCaption(int sensor, const std::string& text) = 0;
  // Places the six limit markers from the limits in Tcfg.
  virtual void limitmarks() = 0;
};

// Shown when the file is not there; for a link leading nowhere a second line says where it
// leads (danglingLinkText, config/cfglocation.h).
inline constexpr const char* kMissingCfgMessage = "Файл конфигурации отсутствует";

// What is said when `file` is no settings file to read or save (not there, a folder, a link
// leading nowhere); nothing when it is one.
std::optional<std::string> cfgMissing(const std::filesystem::path& file);

// cfg.ini beside the running executable.
std::filesystem::path cfgPath();

// Loads `file` into Tcfg and the host's controls. `alsoRead`, when given, reads the file's other
// sections from its text first, so that a fault in [SOME] does not keep them from being read.
void cfgread(const std::filesystem::path& file, CfgHost& host, char decimalSeparator,
             const std::function<void(std::string_view)>& alsoRead = {});
// Saves Tcfg (and the host's timer intervals) into `file` by saveFile (config/cfgsave.h):
// all or nothing where it can be, in place where it must; throws CfgWriteError on failure.
// `alsoWrite`, when given, edits the text after [SOME] is written, in the same save.
void cfgwrite(const std::filesystem::path& file, CfgHost& host, char decimalSeparator,
              const std::function<void(std::string&)>& alsoWrite = {});

// The work of cfgread on the file's bytes, once the file is read and closed.
void cfgreadText(std::string_view content, CfgHost& host, char decimalSeparator);
// The file's bytes after a save of Tcfg and the host's timer intervals into `content`.
std::string cfgwriteText(std::string content, const CfgHost& host, char decimalSeparator);
