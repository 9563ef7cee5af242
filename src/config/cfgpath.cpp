#include <system_error>

#include "config/cfgfile.h"

std::filesystem::path cfgPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::current_path() / "kalorix";
  return exe.parent_path() / "cfg.ini";
}
