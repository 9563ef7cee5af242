#include "config/cfglocation.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "in_child.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder that `nobody` may enter, removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kalorix-cfgloc-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }
  void TearDown() override {
    // A test may have left a folder the owner cannot enter.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (it->is_directory(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
  return names;
}

const std::string kOpen = "Не удаётся открыть файл настроек ";

// --config over real files of every kind.
using ConfigArgTest = TempDir;

TEST_F(ConfigArgTest, EachKindOfFileGetsItsMessage) {
  writeFile(dir / "good.ini", "[x]\n");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "good.ini", dir / "link.ini");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (dir / "sock").string();
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const std::string d = dir.string();
  const fs::path example = kPackagedExample;
  struct Row {
    const char* name;
    std::string arg;
    std::optional<fs::path> example;
    std::string path;   // expected shown path
    std::string error;  // expected message, empty for a usable file
  };
  const Row rows[] = {
      {"empty", "", std::nullopt, "", "Пустое имя файла после --config"},
      {"missing", "missing.ini", std::nullopt, d + "/missing.ini",
       kOpen + d + "/missing.ini: No such file or directory"},
      {"missing, installed: the copy hint", "missing.ini", example, d + "/missing.ini",
       kOpen + d + "/missing.ini: No such file or directory\nСоздайте его копией примера: cp " +
           example.string() + " " + d + "/missing.ini"},
      {"a folder on the way missing", "nodir/x.ini", std::nullopt, d + "/nodir/x.ini",
       kOpen + d + "/nodir/x.ini: No such file or directory"},
      {"a file on the way: no copy hint", "good.ini/x.ini", example, d + "/good.ini/x.ini",
       kOpen + d + "/good.ini/x.ini: Not a directory"},
      {"folder", "sub", example, d + "/sub", kOpen + d + "/sub: это папка, а не файл"},
      {"fifo, never opened to block", d + "/fifo", std::nullopt, d + "/fifo",
       kOpen + d + "/fifo: это не обычный файл"},
      {"device", "/dev/null", std::nullopt, "/dev/null", kOpen + "/dev/null: это не обычный файл"},
      {"socket", "sock", std::nullopt, d + "/sock", kOpen + d + "/sock: это не обычный файл"},
      {"a link to a file, shown unresolved", "link.ini", std::nullopt, d + "/link.ini", ""},
      {"absolute, dots dropped, '..' kept", "./sub//.././good.ini", std::nullopt,
       d + "/sub/../good.ini", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CfgArgCheck check = checkConfigArg(row.arg, dir, row.example);
    EXPECT_EQ(check.error, row.error);
    EXPECT_EQ(check.ok(), row.error.empty());
    EXPECT_EQ(check.path.string(), row.path);
  }
  close(sock);
}

// Root reads a mode-000 file, so the row runs as `nobody` when the test runs as root.
TEST_F(ConfigArgTest, UnreadableFileGivesTheSystemsReason) {
  writeFile(dir / "secret.ini", "[x]\n");
  writeFile(dir / "open.ini", "[x]\n");
  ASSERT_EQ(chmod((dir / "secret.ini").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir / "open.ini").c_str(), 0644), 0);
  const bool root = geteuid() == 0;
  // The readable neighbour shows the child reaches the folder at all.
  const std::string errors = inChild(
      [&] {
        return checkConfigArg("open.ini", dir).error + "|" +
               checkConfigArg("secret.ini", dir).error;
      },
      root);
  EXPECT_EQ(errors, "|" + kOpen + dir.string() + "/secret.ini: Permission denied");
}

TEST(InstrumentName, FromTheFileOrItsFolder) {
  struct Row {
    const char* path;
    const char* name;
  } rows[] = {
      {"/home/lab/oven.ini", "oven"},
      {"/x/oven/cfg.ini", "oven"},
      {"/x/a.b.ini", "a.b"},
      {"/x/oven", "oven"},
      {"/cfg.ini", "cfg"},
      {"/x/.ini", ".ini"},
      {"/x/oven.INI", "oven.INI"},
      // --config ../cfg.ini from a subfolder: the folder the file is in, not ".."
      {"/x/oven/sub/../cfg.ini", "oven"},
      {"/x/oven/./cfg.ini", "oven"},
      {"/../cfg.ini", "cfg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(instrumentName(row.path), row.name);
    EXPECT_EQ(instrumentSuffix(row.path), std::string(" (") + row.name + ")");
  }
}

TEST_F(TempDir, DanglingLinkSaysWhereItLeads) {
  const std::string d = dir.string();
  writeFile(dir / "there.ini", "[x]\n");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "there.ini", dir / "good");
  fs::create_symlink(dir / "stick/cfg.ini", dir / "absolute");
  fs::create_symlink("../gone.ini", dir / "sub/relative");
  fs::create_symlink("relative", dir / "sub/chain");
  fs::create_symlink("loop", dir / "loop");
  const std::string gone = ": No such file or directory";
  struct Row {
    const char* file;
    std::optional<std::string> text;
  } rows[] = {
      {"absolute", d + "/absolute — ссылка на " + d + "/stick/cfg.ini" + gone},
      // Shown against the link's folder, as the link says it.
      {"sub/relative", d + "/sub/relative — ссылка на " + d + "/sub/../gone.ini" + gone},
      // The name that is missing, not the link on the way.
      {"sub/chain", d + "/sub/chain — ссылка на " + d + "/sub/../gone.ini" + gone},
      {"loop", d + "/loop — ссылка на " + d + "/loop: Too many levels of symbolic links"},
      {"good", std::nullopt},
      {"there.ini", std::nullopt},
      {"missing.ini", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(danglingLinkText(dir / row.file), row.text);
  }
}

// The System layout over a fake home, executable folder and examples.
class SystemLayout : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "bin");
    writeFile(dir / "share/cfg.ini", "packaged\n");
    env.home = (dir / "home").string();
    env.exeFolder = dir / "bin";
    env.xdgConfigDirs = (dir / "nosite").string();
    env.packagedExample = dir / "share/cfg.ini";
    // A relative entry of XDG_CONFIG_DIRS would find this one.
    writeFile(dir / "site0/kalorix/cfg.ini", "relative\n");
    oldCwd = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    TempDir::TearDown();
  }
  fs::path oldCwd;
  fs::path userFile() const { return dir / "home/.config/kalorix/cfg.ini"; }
  CfgEnvironment env;
};

TEST_F(SystemLayout, ChoosesAndSeedsTheUsersFile) {
  writeFile(dir / "site2/kalorix/cfg.ini", "site\n");
  const std::string d = dir.string();
  struct Row {
    const char* name;
    std::optional<std::string> home, xdgConfigHome, xdgConfigDirs;
    bool portable;
    std::string path, content, warning;
  };
  const std::string home = d + "/home";
  const std::string user = home + "/.config/kalorix/cfg.ini";
  const Row rows[] = {
      {"XDG_CONFIG_HOME unset", home, std::nullopt, std::nullopt, false, user, "packaged\n", ""},
      {"XDG_CONFIG_HOME relative", home, "rel/cfg", std::nullopt, false, user, "packaged\n", ""},
      {"XDG_CONFIG_HOME absolute", home, d + "/xdg", std::nullopt, false,
       d + "/xdg/kalorix/cfg.ini", "packaged\n", ""},
      {"XDG_CONFIG_HOME without HOME", std::nullopt, d + "/xdg", std::nullopt, false,
       d + "/xdg/kalorix/cfg.ini", "packaged\n", ""},
      {"HOME unset", std::nullopt, std::nullopt, std::nullopt, false, "", "",
       "Не удаётся найти папку для файла настроек: переменная HOME не задана или не абсолютна"},
      {"HOME relative", "home", std::nullopt, std::nullopt, false, "", "",
       "Не удаётся найти папку для файла настроек: переменная HOME не задана или не абсолютна"},
      {"a site example wins over the packaged one", home, std::nullopt,
       "site0:" + d + "/site1:" + d + "/site2", false, user, "site\n", ""},
      {"the portable file wins", home, std::nullopt, std::nullopt, true, d + "/bin/cfg.ini",
       "portable\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir / "home/.config");
    fs::remove_all(dir / "xdg");
    fs::remove(dir / "bin/cfg.ini");
    if (row.portable) writeFile(dir / "bin/cfg.ini", "portable\n");
    CfgEnvironment e = env;
    e.home = row.home;
    e.xdgConfigHome = row.xdgConfigHome;
    if (row.xdgConfigDirs) e.xdgConfigDirs = row.xdgConfigDirs;
    const CfgLocation where = locateCfg(CfgLayout::System, e);
    EXPECT_EQ(where.path.string(), row.path);
    EXPECT_EQ(where.warning, row.warning);
    if (!row.path.empty()) {
      EXPECT_EQ(readFile(where.path), row.content);
      EXPECT_EQ(entries(where.path.parent_path()).size(), 1u) << "a temporary file was left";
    }
    if (row.path != user) {
      EXPECT_FALSE(fs::exists(dir / "home/.config")) << "the home was touched";
    }
  }
}

TEST_F(SystemLayout, SeededFolderIsPrivateAndTheFileFollowsTheUmask) {
  const mode_t old = umask(027);
  const CfgLocation where = locateCfg(CfgLayout::System, env);
  umask(old);
  ASSERT_EQ(where.path, userFile());
  struct stat st {};
  ASSERT_EQ(stat(userFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const char* folder : {"home/.config", "home/.config/kalorix"}) {
    ASSERT_EQ(stat((dir / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(SystemLayout, ExistingFileIsNeverRewritten) {
  writeFile(userFile(), "mine\n");
  const timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, userFile().c_str(), times, 0), 0);
  const CfgLocation where = locateCfg(CfgLayout::System, env);
  EXPECT_EQ(where.path, userFile());
  EXPECT_EQ(where.warning, "");
  EXPECT_EQ(readFile(userFile()), "mine\n");
  struct stat st {};
  ASSERT_EQ(stat(userFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(entries(userFile().parent_path()), std::set<std::string>{"cfg.ini"});
}

// A link to a stick that is not mounted: nothing is made in its place or at its target.
TEST_F(SystemLayout, UsersFileALinkLeadingNowhereIsSaidAndLeftAlone) {
  fs::create_directories(userFile().parent_path());
  fs::create_symlink(dir / "stick/cfg.ini", userFile());
  const CfgLocation where = locateCfg(CfgLayout::System, env);
  EXPECT_EQ(where.path, userFile());
  EXPECT_EQ(where.warning, kOpen + userFile().string() + " — ссылка на " + dir.string() +
                               "/stick/cfg.ini: No such file or directory");
  EXPECT_TRUE(fs::is_symlink(userFile()));
  EXPECT_FALSE(fs::exists(dir / "stick"));
  EXPECT_EQ(entries(userFile().parent_path()), std::set<std::string>{"cfg.ini"});
}

TEST_F(SystemLayout, NoExampleLeavesNoFileAndSaysWhy) {
  fs::remove(env.packagedExample);
  const CfgLocation where = locateCfg(CfgLayout::System, env);
  EXPECT_EQ(where.path, userFile());
  EXPECT_EQ(where.warning, "Не удаётся создать файл настроек " + userFile().string() +
                               ": нет примера " + env.packagedExample.string());
  EXPECT_FALSE(fs::exists(userFile()));
}

// Two first starts at once: one file, the example's, and no temporary beside it.
TEST_F(SystemLayout, SimultaneousFirstStartsLeaveOneFile) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir / "home/.config");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      if (child == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);  // both start when the pipe closes
        const CfgLocation where = locateCfg(CfgLayout::System, env);
        _exit(where.path == userFile() && where.warning.empty() ? 0 : 1);
      }
    }
    close(go[0]);
    close(go[1]);
    for (pid_t child : children) {
      int status = -1;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(entries(userFile().parent_path()), std::set<std::string>{"cfg.ini"});
    EXPECT_EQ(readFile(userFile()), "packaged\n");
  }
}

// Root writes anywhere, so as root the start runs as `nobody` in a home it may not write.
TEST_F(SystemLayout, ReadOnlyHomeSaysWhyAndGoesOn) {
  const bool root = geteuid() == 0;
  if (!root) {
    ASSERT_EQ(chmod((dir / "home").c_str(), 0555), 0);
  }
  const std::string out = inChild(
      [&] {
        const CfgLocation where = locateCfg(CfgLayout::System, env);
        return where.path.string() + "|" + where.warning;
      },
      root);
  EXPECT_EQ(out, userFile().string() + "|Не удаётся создать файл настроек " + userFile().string() +
                     ": Permission denied");
  EXPECT_FALSE(fs::exists(dir / "home/.config"));
}

TEST_F(SystemLayout, FolderLayoutIsTodaysFileBesideTheExecutable) {
  EXPECT_EQ(locateCfg(CfgLayout::Folder).path, cfgPath());
  EXPECT_EQ(locateCfg(CfgLayout::Folder).warning, "");
  const CfgLocation where = locateCfg(CfgLayout::Folder, env);
  EXPECT_EQ(where.path, dir / "bin/cfg.ini");
  EXPECT_EQ(where.warning, "");
  EXPECT_FALSE(fs::exists(dir / "home/.config")) << "the folder layout seeded a file";
}

}  // namespace
