#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Which settings file an instrument uses: the one `--config FILE` names, checked before any
// window opens, or, without it, the one the build's layout places; and the instrument's name
// that its captions carry. Standard C++ and POSIX only.

// The example the installed program ships, from which a user's first cfg.ini is made.
inline constexpr const char* kPackagedExample = "/usr/share/kalorix/cfg.ini";

// How the program was built: a self-contained folder, or installed into the system's folders.
enum class CfgLayout {
  Folder,  // cfg.ini beside the executable, and nowhere else
  System,  // a portable cfg.ini beside the executable, else the user's own under XDG_CONFIG_HOME
};

// The outcome of checking the text after `--config`.
struct CfgArgCheck {
  // The file as the messages show it: absolute, "." and repeated slashes dropped, ".." and
  // symbolic links kept as given (so it names the very file the text named). Empty only for an
  // empty text. Open and save this path: a link is followed, and a save writes through it.
  std::filesystem::path path;
  // Empty when the file can be read; otherwise the whole text for standard error and the message
  // dialog, one or two lines without a final newline.
  std::string error;
  bool ok() const { return error.empty(); }
};

// `arg` absolute against `workingFolder` (itself absolute), lexically: "." and empty components
// dropped, ".." kept, a final slash kept (a file named with one is no file).
std::filesystem::path absoluteArg(std::string_view arg, const std::filesystem::path& workingFolder);

// Checks the text after `--config` without ever blocking: stat first, then an open with
// O_NONBLOCK, closed again. The errors, where <abs> is `path` and <reason> the system's text
// (std::system_category().message(errno), as every other message of the program):
//   empty text                  "Пустое имя файла после --config"
//   missing, or a folder on the way missing (ENOENT)
//                               "Не удаётся открыть файл настроек <abs>: <reason>", and when
//                               `example` is given a second line
//                               "Создайте его копией примера: cp <example> <abs>"
//   any other failing stat      "Не удаётся открыть файл настроек <abs>: <reason>"
//   a folder                    "Не удаётся открыть файл настроек <abs>: это папка, а не файл"
//   a FIFO, device or socket    "Не удаётся открыть файл настроек <abs>: это не обычный файл"
//   not readable (open fails)   "Не удаётся открыть файл настроек <abs>: <reason>"
// A symbolic link is followed. Pass `example` (kPackagedExample) in the System layout only.
CfgArgCheck checkConfigArg(std::string_view arg, const std::filesystem::path& workingFolder,
                           const std::optional<std::filesystem::path>& example = std::nullopt);

// The instrument's name from its settings file: the file name without a final ".ini" ("oven.ini"
// gives "oven", "a.b.ini" gives "a.b", "oven" stays "oven"), or, for a file named "cfg.ini", its
// folder's name ("/x/oven/cfg.ini" gives "oven"; "/cfg.ini" gives "cfg"). Pass the absolute path
// (CfgArgCheck::path), so that "./cfg.ini" finds its folder. A file named ".ini" keeps its name.
// The path is taken lexically normalised: "/x/oven/sub/../cfg.ini" gives "oven" too.
std::string instrumentName(const std::filesystem::path& cfgFile);
// " (name)" for the captions of an instrument started with `--config`.
std::string instrumentSuffix(const std::filesystem::path& cfgFile);

// For a settings file that is a symbolic link leading nowhere (its target, or a link it leads
// through, is missing or cannot be reached): "<file> — ссылка на <target>: <reason>", where
// <target> is the first name on the way that is not there (absolute against its link's folder,
// as the link says it otherwise) and <reason> the system's reason the file cannot be reached;
// nullopt for anything else.
std::optional<std::string> danglingLinkText(const std::filesystem::path& file);

// What the choice of cfg.ini without `--config` reads, so that tests pass their own.
struct CfgEnvironment {
  std::optional<std::string> home;           // $HOME
  std::optional<std::string> xdgConfigHome;  // $XDG_CONFIG_HOME
  std::optional<std::string> xdgConfigDirs;  // $XDG_CONFIG_DIRS
  std::filesystem::path exeFolder;           // the running executable's folder
  std::filesystem::path packagedExample = kPackagedExample;

  // This process's environment, and the executable's folder as cfgPath() finds it.
  static CfgEnvironment current();
};

// Where cfg.ini is without `--config`.
struct CfgLocation {
  // The file to read and save. It may not exist (the program then runs as without cfg.ini).
  // Empty only in the System layout with neither an absolute XDG_CONFIG_HOME nor an absolute
  // HOME: there is no place for the user's file, and a save has nowhere to go.
  std::filesystem::path path;
  // Empty, or a line for standard error (no final newline) saying why the user's file could not
  // be placed or made; the program goes on as without cfg.ini.
  std::string warning;
};

// Folder: exactly cfgPath() (exeFolder/cfg.ini), nothing looked at.
// System, in order:
//   1. exeFolder/cfg.ini when it is a regular file (a link to one counts): a portable copy;
//   2. else <XDG_CONFIG_HOME or HOME/.config>/kalorix/cfg.ini, XDG_CONFIG_HOME only when absolute;
//   3. when nothing is there, it is made from the first regular file among
//      <each absolute entry of XDG_CONFIG_DIRS, ':'-separated, default /etc/xdg>/kalorix/cfg.ini
//      and packagedExample: copied into a temporary file of the same folder, synced, linked to its
//      name (so an existing file is never replaced, and of two first starts at once one wins and
//      the other takes its file), the temporary removed. Missing folders are made with mode 0700,
//      the file gets 0666 & ~umask. An existing file is never touched;
//   4. no absolute HOME (and no XDG_CONFIG_HOME), no example, or a failing copy: `warning` says
//      why ("Не удаётся создать файл настроек <abs>: <reason>"), `path` is still the user's file
//      (empty without HOME, see above);
//   5. the user's file a link leading nowhere (a stick not mounted, say): nothing is made in its
//      target's place, and `warning` is "Не удаётся открыть файл настроек " and its
//      danglingLinkText().
CfgLocation locateCfg(CfgLayout layout, const CfgEnvironment& env);
// The same with this process's environment.
CfgLocation locateCfg(CfgLayout layout);
