#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/cfglocation.h"
#include "publishing/mqttconfig.h"
#include "publishing/mqtturl.h"

struct WebAccess;

// What the command line asks of a run.
struct CommandLine {
  // Joystick 1 by its GUID or the start of its name; empty: the first device listed.
  std::string joystick;
  // Print the joystick devices and end.
  bool listJoysticks = false;
  // The monitoring endpoint's address (an IPv4 or IPv6 address) and port; port 0: no endpoint.
  std::string metricsHost;
  uint16_t metricsPort = 0;
  // --web-config: the endpoint's web configuration file (TLS, passwords, headers) and its good
  // first reading; empty and nullptr: plain HTTP for all.
  std::string webConfig;
  std::shared_ptr<const WebAccess> webAccess;
  // Record into this file from the start (relative to the working directory); empty: not.
  QString record;
  // --mqtt: the broker to publish to; none: no publishing.
  std::optional<MqttUrl> mqtt;
  // --mqtt-config, read; the defaults without it.
  MqttConfig mqttConfig;
  // --config: the instrument's settings file, absolute and found readable; empty: the layout's
  // cfg.ini. Also set, as far as it is known, when the file is refused.
  std::filesystem::path config;
};

// The command line read: run with `options`, or end at once, printing `text` (help and version
// on standard output with status 0; an error with the usage on standard error with status 2).
struct CommandLineOutcome {
  enum class Kind { Run, Help, Version, Error };
  Kind kind = Kind::Run;
  CommandLine options;
  QString text;
  // For a refused --config or --web-config, its message alone, for the message dialog too: a start
  // from the desktop menu has no terminal. Empty otherwise.
  QString message;
  int exitStatus() const { return kind == Kind::Error ? 2 : 0; }
};

// Reads `arguments` (the program's name first) and checks the file of --config (relative to the
// working folder), unless the run only lists the joysticks. The usage names the running
// executable once an application object exists; `layout` is where the build puts cfg.ini, which
// the help tells.
CommandLineOutcome parseCommandLine(const QStringList& arguments,
                                    CfgLayout layout = CfgLayout::Folder);
