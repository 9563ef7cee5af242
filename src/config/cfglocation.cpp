#include "config/cfglocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/writeall.h"
#include "config/cfgfile.h"

namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::system_category().message(error); }

const std::string kCannotOpen = "Не удаётся открыть файл настроек ";

std::string cannotOpen(const fs::path& shown) { return kCannotOpen + shown.string(); }

std::string cannotCreate(const fs::path& shown) {
  return "Не удаётся создать файл настроек " + shown.string() + ": ";
}

bool isAbsolute(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

bool isRegularFile(const fs::path& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The umask without changing it, as far as the kernel tells it; else read and put back at once.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// mkdir -p: the missing folders of `folder` made with mode 0700. Returns 0 or the errno.
int makeFolders(const fs::path& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const fs::path parent = folder.parent_path();
  if (parent != folder) {
    if (int error = makeFolders(parent)) return error;
  }
  if (mkdir(folder.c_str(), 0700) == 0) return 0;
  // Another first start may have made it meanwhile.
  if (errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return errno;
}

// The whole regular file, or the errno.
int readFile(const fs::path& file, std::string& text) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno ? errno : EINVAL;
    close(fd);
    return error;
  }
  text.clear();
  const int error = readRest(fd, text);
  close(fd);
  return error;
}

// Puts `text` at `target` unless something is there already. Returns 0 (made, or another start
// made it first) or the errno.
int seed(const fs::path& target, const std::string& text) {
  std::string name = (target.parent_path() / ".cfg.ini.XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fchmod(fd, 0666 & ~currentUmask()) != 0 ? errno : 0;
  if (!error) error = writeAll(fd, text);
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && link(name.c_str(), target.c_str()) != 0 && errno != EEXIST) {
    error = errno;
    // A file system without hard links may still rename without replacing.
    if ((error == EPERM || error == EOPNOTSUPP || error == ENOSYS) &&
        (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ||
         errno == EEXIST))
      error = 0;
  }
  unlink(name.c_str());
  if (error) return error;
  // The new name on disk too, so a crash right after leaves the file, not an empty folder.
  const int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> danglingLinkText(const fs::path& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(file.c_str(), &st) == 0)
    return std::nullopt;
  const int error = errno;
  // Through links that are there, as far as the kernel itself would follow them.
  fs::path link = file;
  fs::path target;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    const fs::path said = fs::read_symlink(link, ec);
    if (ec) break;
    target = absoluteArg(said.string(), link.parent_path());
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    link = target;
  }
  if (target.empty()) return std::nullopt;
  return file.string() + " — ссылка на " + target.string() + ": " + reason(error);
}

fs::path absoluteArg(std::string_view arg, const fs::path& workingFolder) {
  std::string whole = arg.empty() || arg.front() != '/'
                          ? workingFolder.string() + "/" + std::string(arg)
                          : std::string(arg);
  std::string out;
  bool folderOnly = false;
  size_t pos = 0;
  while (pos <= whole.size()) {
    size_t end = whole.find('/', pos);
    if (end == std::string::npos) end = whole.size();
    const std::string_view part(whole.data() + pos, end - pos);
    folderOnly = part.empty() || part == ".";
    if (!folderOnly) out.append("/").append(part);
    pos = end + 1;
  }
  if (out.empty()) return "/";
  if (folderOnly) out += '/';
  return out;
}

CfgArgCheck checkConfigArg(std::string_view arg, const fs::path& workingFolder,
                           const std::optional<fs::path>& example) {
  CfgArgCheck result;
  if (arg.empty()) {
    result.error = "Пустое имя файла после --config";
    return result;
  }
  result.path = absoluteArg(arg, workingFolder);
  const fs::path& shown = result.path;
  struct stat st {};
  if (stat(shown.c_str(), &st) != 0) {
    const int error = errno;
    result.error = cannotOpen(shown) + ": " + reason(error);
    if (error == ENOENT && example)
      result.error +=
          "\nСоздайте его копией примера: cp " + example->string() + " " + shown.string();
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.error = cannotOpen(shown) + ": это папка, а не файл";
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = cannotOpen(shown) + ": это не обычный файл";
    return result;
  }
  // O_NONBLOCK: should the name turn into a FIFO after the stat, the open still returns.
  const int fd = open(shown.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    result.error = cannotOpen(shown) + ": " + reason(errno);
    return result;
  }
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) result.error = cannotOpen(shown) + ": это не обычный файл";
  return result;
}

std::string instrumentName(const fs::path& cfgFile) {
  // The path as given keeps "..", which names no folder a user would call the instrument.
  const fs::path normal = cfgFile.lexically_normal();
  const std::string file = normal.filename().string();
  if (file == "cfg.ini") {
    const std::string folder = normal.parent_path().filename().string();
    return folder.empty() ? "cfg" : folder;
  }
  constexpr std::string_view ext = ".ini";
  if (file.size() > ext.size() && file.compare(file.size() - ext.size(), ext.size(), ext) == 0)
    return file.substr(0, file.size() - ext.size());
  return file;
}

std::string instrumentSuffix(const fs::path& cfgFile) {
  return " (" + instrumentName(cfgFile) + ")";
}

CfgEnvironment CfgEnvironment::current() {
  CfgEnvironment e;
  e.home = env("HOME");
  e.xdgConfigHome = env("XDG_CONFIG_HOME");
  e.xdgConfigDirs = env("XDG_CONFIG_DIRS");
  e.exeFolder = cfgPath().parent_path();
  return e;
}

CfgLocation locateCfg(CfgLayout layout, const CfgEnvironment& env) {
  CfgLocation result;
  const fs::path portable = env.exeFolder / "cfg.ini";
  if (layout == CfgLayout::Folder || isRegularFile(portable)) {
    result.path = portable;
    return result;
  }
  fs::path base;
  if (isAbsolute(env.xdgConfigHome))
    base = *env.xdgConfigHome;
  else if (isAbsolute(env.home))
    base = fs::path(*env.home) / ".config";
  else {
    result.warning =
        "Не удаётся найти папку для файла настроек: переменная HOME не задана или не абсолютна";
    return result;
  }
  result.path = absoluteArg((base / "kalorix" / "cfg.ini").string(), "/");
  const fs::path& target = result.path;
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) {
    // A link leading nowhere is the user's choice: its target is not made, only said.
    if (const auto dangling = danglingLinkText(target)) result.warning = kCannotOpen + *dangling;
    return result;
  }
  if (errno != ENOENT) {
    result.warning = cannotCreate(target) + reason(errno);
    return result;
  }

  std::vector<fs::path> sources;
  const std::string dirs =
      env.xdgConfigDirs && !env.xdgConfigDirs->empty() ? *env.xdgConfigDirs : "/etc/xdg";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string entry = dirs.substr(pos, end - pos);
    if (!entry.empty() && entry.front() == '/')
      sources.push_back(fs::path(entry) / "kalorix" / "cfg.ini");
    pos = end + 1;
  }
  sources.push_back(env.packagedExample);
  const fs::path* source = nullptr;
  for (const fs::path& s : sources) {
    if (isRegularFile(s)) {
      source = &s;
      break;
    }
  }
  if (!source) {
    result.warning = cannotCreate(target) + "нет примера " + env.packagedExample.string();
    return result;
  }
  std::string text;
  if (int error = readFile(*source, text)) {
    result.warning = cannotCreate(target) + source->string() + ": " + reason(error);
    return result;
  }
  int error = makeFolders(target.parent_path());
  if (!error) error = seed(target, text);
  if (error) result.warning = cannotCreate(target) + reason(error);
  return result;
}

CfgLocation locateCfg(CfgLayout layout) { return locateCfg(layout, CfgEnvironment::current()); }
