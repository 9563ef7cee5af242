#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

// What the file of --mqtt-config gives the publisher: key=value lines, optionally under INI
// section headers (which are ignored), blank lines and lines starting with # or ; skipped,
// blanks around keys and values dropped, one pair of double quotes around a value removed.
// Every key at most once:
//   user, password          the broker's login; a password needs a user
//   ca_file                 the CA certificate(s) to check the broker by (default: the system's)
//   cert_file, key_file     a client certificate and its key, both or neither
//   prefix                  the first topic levels (default "kalorix")
//   interval                seconds between states, with a point (default 1)
//   retain                  0 or 1: the states retained by the broker (default 0)
// Files are relative to the config file's folder and only for mqtts://.
struct MqttConfig {
  std::string user;
  // Empty: none.
  std::string password;
  std::filesystem::path caFile;
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  std::string prefix = "kalorix";
  std::chrono::duration<double> interval{1.0};
  bool retain = false;
};

// Reads `file` (absolute). Refused, with a line for standard error that names the file (and
// the line) but never repeats a value that could be a password: a file that is missing, not a
// regular file or not readable; a line without '=', an unknown key, a repeated one, a bad
// value; a password in a file its group or others may read; a TLS file without `tls` (an
// mqtt:// broker), or one that cannot be read.
std::variant<MqttConfig, std::string> readMqttConfig(const std::filesystem::path& file, bool tls);
