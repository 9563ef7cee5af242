#include "config/cfgfile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/profile.h"
#include "fakes/recording_host.h"
#include "measurement/fpfault.h"
#include "measurement/settings.h"
#include "row_name.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kDefaultCalls = {"poll 100",     "channel 0 t1",   "channel 1 t2",
                                                "channel 2 t3", "sensor 0 sens1", "sensor 1 sens2",
                                                "limitmarks"};

void put(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const fs::path& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return st.st_ino;
}

void age(const fs::path& file, time_t seconds) {
  const time_t then = time(nullptr) - seconds;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// What a child process passed back, and how it ended.
struct ChildEnd {
  std::string said;
  int status = 0;
};

// Runs `body` in a forked child; what it returns (or the message of what it throws) comes back.
ChildEnd inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {"no pipe", -1};
  const pid_t child = fork();
  if (child < 0) return {"no child", -1};
  if (child == 0) {
    close(fds[0]);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& e) {
      said = e.what();
    }
    (void)!write(fds[1], said.data(), said.size());
    _exit(0);
  }
  close(fds[1]);
  ChildEnd end;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) end.said.append(buf, n);
  close(fds[0]);
  waitpid(child, &end.status, 0);
  return end;
}

constexpr const char* kNoNobody = "cannot switch to nobody";

// The child becomes `nobody`, a user with no rights of its own here.
bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// From here on this process is killed with SIGKILL as it enters any of `calls`, before the call
// does anything. For a child process only.
bool killAtSystemCalls(const std::vector<long>& calls) {
  struct sigaction sa {};
  sa.sa_handler = [](int) { kill(getpid(), SIGKILL); };
  if (kAuditArch == 0 || sigaction(SIGSYS, &sa, nullptr) != 0) return false;
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (long nr : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// `text` followed by nothing but line breaks.
bool isPaddedText(std::string_view file, std::string_view text) {
  return file.substr(0, text.size()) == text &&
         file.find_first_not_of("\r\n", text.size()) == std::string_view::npos;
}

// The settings a program reading `text` would run with: the keys it saves and what it shows.
std::string settingsOf(std::string_view text) {
  const CfgRecord kept = Tcfg;
  Tcfg = CfgRecord{};
  RecordingHost host;
  cfgreadText(text, host, '.');
  std::string settings = cfgwriteText("", host, '.');
  for (const std::string& call : host.calls) settings += call + "\n";
  Tcfg = kept;
  return settings;
}

class CfgFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kalorix-cfg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    cfg = dir / "cfg.ini";
    Tcfg = CfgRecord{};
  }
  void TearDown() override {
    setCfgSaveHook(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Reads `content` as cfg.ini with the given separator.
  void readText(std::string_view content, char sep = '.') {
    put(cfg, content);
    cfgread(cfg, host, sep);
  }

  fs::path dir, cfg;
  RecordingHost host;
};

TEST_F(CfgFile, EmptyFileGivesEveryDefaultAndASaveFillsItInWriteOrder) {
  readText("");
  EXPECT_EQ(host.calls, kDefaultCalls);
  EXPECT_EQ(Tcfg.zader, 100);
  EXPECT_EQ(Tcfg.zader_fx, 100);
  EXPECT_EQ(Tcfg.x_fun, 0);
  EXPECT_EQ(Tcfg.z_fun, 0);
  for (double v :
       {Tcfg.ax, Tcfg.bx, Tcfg.cx, Tcfg.dx, Tcfg.ay, Tcfg.by, Tcfg.cy, Tcfg.dy, Tcfg.az, Tcfg.bz,
        Tcfg.cz, Tcfg.dz, Tcfg.xw1, Tcfg.xw2, Tcfg.yw1, Tcfg.yw2, Tcfg.zw1, Tcfg.zw2}) {
    EXPECT_EQ(v, 1.0);
  }
  for (bool b : {Tcfg.xw, Tcfg.yw, Tcfg.zw, Tcfg.xgr, Tcfg.ygr, Tcfg.zgr}) EXPECT_FALSE(b);
  EXPECT_EQ(Tcfg.name_x, "t1");
  EXPECT_EQ(Tcfg.name_z, "t3");

  // The intervals come from the timers, not from Tcfg.
  host.poll = 250;
  host.chart = 500;
  Tcfg.x_fun = -1;
  Tcfg.ax = 0.5;
  Tcfg.bz = -2.25;
  Tcfg.xw = true;
  Tcfg.zgr = true;
  Tcfg.name_y = "вода";
  cfgwrite(cfg, host, ',');
  EXPECT_EQ(slurp(cfg),
            "[SOME]\nname_x=t1\nname_y=вода\nname_z=t3\nzader=250\nzader_fx=500\nx_fun=-1\n"
            "y_fun=0\nz_fun=0\nax=0,5\ncx=1\nbx=1\ndx=1\nay=1\nby=1\ncy=1\ndy=1\naz=1\ncz=1\n"
            "bz=-2,25\ndz=1\nxw=1\nyw=0\nzw=0\nxw1=1\nxw2=1\nyw1=1\nyw2=1\nzw1=1\nzw2=1\n"
            "xgr=0\nygr=0\nzgr=1\n");
}

TEST_F(CfgFile, IntegerForms) {
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    const char* value;
    int32_t zader;
  } cases[] = {
      {"150", 150},        {"0x64", 100},         {"$64", 100},
      {"x64", 100},        {"-$10", -16},         {"$FFFFFFFF", -1},
      {"150ms", 100},      {"  150  ", 150},      {"2147483647", 2147483647},
      {"2147483648", 100}, {"-2147483648", kMin}, {"", 100},
      {"\"0X1f\"", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    host.calls.clear();
    readText(std::string("[SOME]\nzader=") + c.value + "\nzader_fx=7\n");
    EXPECT_EQ(Tcfg.zader, c.zader);
    EXPECT_EQ(Tcfg.zader_fx, 7);
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls.front(), "poll " + std::to_string(c.zader));
  }
}

TEST_F(CfgFile, FormulaKindIsReadAsItStands) {
  readText("[SOME]\nx_fun=5\ny_fun=abc\nz_fun=-1\n");
  EXPECT_EQ(Tcfg.x_fun, 5);
  EXPECT_EQ(Tcfg.y_fun, 0);
  EXPECT_EQ(Tcfg.z_fun, -1);
}

TEST_F(CfgFile, Booleans) {
  const struct {
    const char* value;
    bool xw;
  } cases[] = {{"1", true},  {"2", true},    {"-1", true},    {"$10", true},
               {"0", false}, {"yes", false}, {"true", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    readText(std::string("[SOME]\nxw=") + c.value + "\n");
    EXPECT_EQ(Tcfg.xw, c.xw);
  }
}

TEST_F(CfgFile, FloatsFollowTheDecimalSeparator) {
  const struct {
    const char* value;
    char sep;
    double ax;
  } cases[] = {{"0,5", '.', 1.0}, {"0,5", ',', 0.5},     {"0.5", ',', 1.0},   {"0.5", '.', 0.5},
               {"2", ',', 2.0},   {"-3e2", '.', -300.0}, {"1 000", '.', 1.0}, {"", '.', 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " under " + c.sep);
    readText(std::string("[SOME]\nax=") + c.value + "\n", c.sep);
    EXPECT_EQ(Tcfg.ax, c.ax);
  }
}

TEST_F(CfgFile, Names) {
  const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"name_x=", ""},
      {"name_x= \" печь 1 \" ", " печь 1 "},
      {"name_x=\xEF\xE5\xF7\xFC", "печь"},  // written on a Russian Windows system
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    host.calls.clear();
    readText(std::string("[SOME]\n") + c.line + "\n");
    EXPECT_EQ(Tcfg.name_x, c.name);
    EXPECT_EQ(Tcfg.name_y, "t2");
    ASSERT_EQ(host.calls.size(), kDefaultCalls.size());
    EXPECT_EQ(host.calls[1], std::string("channel 0 ") + c.name);
  }
}

TEST_F(CfgFile, FloatBeyondDoubleRangeEndsTheReadAtThatKey) {
  put(cfg, "[SOME]\nzader=40\nax=5\nay=2\naz=1E400\ncx=7\nname_x=n\n");
  try {
    cfgread(cfg, host, '.');
    FAIL() << "no fault";
  } catch (const FpFault& f) {
    EXPECT_EQ(f.kind(), FpFaultKind::Overflow);
    EXPECT_STREQ(f.what(), "Floating point overflow");
  }
  EXPECT_EQ(Tcfg.ax, 5.0);
  EXPECT_EQ(Tcfg.ay, 2.0);
  EXPECT_EQ(Tcfg.az, 0.0);
  EXPECT_EQ(Tcfg.cx, 0.0);
  EXPECT_EQ(Tcfg.name_x, "");
  EXPECT_EQ(host.calls, std::vector<std::string>{"poll 40"});
}

TEST_F(CfgFile, SensorNamesSurviveSaves) {
  const std::string before = "[SOME]\nname_s1=датчик 1\nname_s2=\xE4\xE0\xF2\n";
  put(cfg, before);
  cfgwrite(cfg, host, '.');
  cfgwrite(cfg, host, '.');
  const std::string after = slurp(cfg);
  EXPECT_EQ(after.substr(0, before.size()), before);
  cfgread(cfg, host, '.');
  EXPECT_EQ(host.calls[4], "sensor 0 датчик 1");
  EXPECT_EQ(host.calls[5], "sensor 1 дат");
}

TEST_F(CfgFile, DuplicateKeysAndSecondSection) {
  const std::string second = "[some]\nzader_fx=7\nname_x=other\n";
  readText("[SOME]\nzader=150\nzader=300\n[OTHER]\nq=1\n" + second);
  EXPECT_EQ(Tcfg.zader, 150);
  EXPECT_EQ(Tcfg.zader_fx, 100);
  EXPECT_EQ(Tcfg.name_x, "t1");

  host.poll = 60;
  cfgwrite(cfg, host, '.');
  const std::string after = slurp(cfg);
  EXPECT_EQ(after.substr(0, 32), "[SOME]\nzader=60\nzader=300\nname_x");
  EXPECT_EQ(after.substr(after.size() - second.size() - 12), "[OTHER]\nq=1\n" + second);
}

TEST_F(CfgFile, NewKeysGoBeforeACommentAfterTheLastKey) {
  readText("[SOME]\nzader=100\n; end of calibration\n\n[OTHER]\nq=1\n");
  cfgwrite(cfg, host, '.');
  const std::string after = slurp(cfg);
  EXPECT_EQ(after.substr(0, 29), "[SOME]\nzader=100\nname_x=t1\nna");
  const std::string tail = "zgr=0\n; end of calibration\n\n[OTHER]\nq=1\n";
  EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
}

TEST_F(CfgFile, CrlfFileStaysCrlf) {
  readText("[SOME]\r\nname_x=a\r\nax=2\r\n");
  cfgwrite(cfg, host, '.');
  const std::string after = slurp(cfg);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == '\n') {
      ++lines;
      EXPECT_TRUE(i > 0 && after[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_EQ(lines, 33u);
  EXPECT_EQ(after.substr(0, 25), "[SOME]\r\nname_x=a\r\nax=2\r\nn");
}

TEST_F(CfgFile, MissingFileOrFolderOfThatName) {
  const std::string missing = "message Файл конфигурации отсутствует";
  const fs::path stick = dir / "stick/cfg.ini";
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string message;
  } rows[] = {
      {"missing", [] {}, missing},
      {"a folder", [&] { fs::create_directory(cfg); }, missing},
      // Where the link leads is where the user looks for the file.
      {"a link leading nowhere", [&] { fs::create_symlink(stick, cfg); },
       missing + "\n" + cfg.string() + " — ссылка на " + stick.string() +
           ": No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(cfg);
    row.make();
    host.calls.clear();
    cfgread(cfg, host, '.');
    EXPECT_EQ(host.calls, std::vector<std::string>{row.message});
    EXPECT_EQ(Tcfg.zader, 0);
    EXPECT_EQ(Tcfg.name_x, "");

    host.calls.clear();
    cfgwrite(cfg, host, '.');
    EXPECT_EQ(host.calls, std::vector<std::string>{row.message});
    EXPECT_FALSE(fs::is_regular_file(cfg)) << "a save made the file";
    if (fs::is_directory(cfg)) {
      EXPECT_TRUE(fs::is_empty(cfg));
    }
    EXPECT_FALSE(fs::exists(stick.parent_path()));
  }
}

TEST_F(CfgFile, ReadOnlyFileIsRefusedAndLeftUntouched) {
  const std::string before = "[SOME]\nzader=5\n";
  put(cfg, before);
  chmod(cfg.c_str(), 0444);  // refused for root too
  try {
    cfgwrite(cfg, host, '.');
    FAIL() << "no error";
  } catch (const CfgWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Не удалось записать " + cfg.string() + ": Permission denied");
  }
  EXPECT_EQ(slurp(cfg), before);
  EXPECT_EQ(modeOf(cfg), 0444u);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"cfg.ini"});
}

// A stick mounted read-only (or a file system remounted so after errors): the reason is that,
// not a permission the user could change.
TEST_F(CfgFile, ReadOnlyFileSystemIsSaidAsSuch) {
  const std::string before = "[SOME]\nzader=5\n";
  put(cfg, before);
  const ChildEnd end = inChild([&]() -> std::string {
    // A mount namespace of the child's own, where its folder is bound read-only.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no namespace";
    if (uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return "no namespace";
    cfgwrite(cfg, host, '.');
    return "saved";
  });
  if (end.said == "no namespace") GTEST_SKIP() << "no mount namespace of our own here";
  EXPECT_EQ(end.said, "Не удалось записать " + cfg.string() + ": Read-only file system");
  EXPECT_EQ(slurp(cfg), before);
}

TEST_F(CfgFile, SaveKeepsPermissionsAndOwner) {
  put(cfg, "[SOME]\n");
  chmod(cfg.c_str(), 0604);
  // Only root can hand the file to another owner (and not in every container).
  const bool owned = geteuid() == 0 && chown(cfg.c_str(), 12345, 54321) == 0;
  cfgwrite(cfg, host, '.');
  EXPECT_EQ(profileRead(slurp(cfg), "SOME", "zgr"), "0");
  EXPECT_EQ(modeOf(cfg), 0604u);
  if (owned) {
    struct stat st {};
    stat(cfg.c_str(), &st);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 54321u);
  }
}

TEST_F(CfgFile, SymbolicLinkIsWrittenThroughToItsTarget) {
  fs::create_directory(dir / "real");
  const fs::path target = dir / "real" / "calibration.ini";
  put(target, "[SOME]\nname_s1=s\n");
  chmod(target.c_str(), 0640);
  fs::create_symlink("real/calibration.ini", cfg);
  cfgwrite(cfg, host, '.');
  EXPECT_TRUE(fs::is_symlink(cfg));
  EXPECT_EQ(fs::read_symlink(cfg), "real/calibration.ini");
  const std::string after = slurp(target);
  EXPECT_EQ(profileRead(after, "SOME", "zader"), "100");
  EXPECT_EQ(profileRead(after, "SOME", "name_s1"), "s");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"cfg.ini", "real"}));
  EXPECT_EQ(namesIn(dir / "real"), std::vector<std::string>{"calibration.ini"});
}

TEST_F(CfgFile, InterruptedSaveLeavesTheOldFileWhole) {
  const std::string before = "[SOME]\nname_x=печь\nax=0.25\n; mine\n";
  for (CfgSaveStep step : {CfgSaveStep::TempPartlyWritten, CfgSaveStep::TempSynced}) {
    SCOPED_TRACE(static_cast<int>(step));
    put(cfg, before);
    bool reached = false;
    setCfgSaveHook([&](CfgSaveStep at) {
      if (at != step) return;
      reached = true;
      // A crash here finds cfg.ini as it was, next to a temporary file named after it.
      EXPECT_EQ(slurp(cfg), before);
      const std::vector<std::string> names = namesIn(dir);
      EXPECT_EQ(names.size(), 2u);
      EXPECT_EQ(names[0].rfind(".cfg.ini.kalorix-", 0), 0u) << names[0];
      throw std::runtime_error("disk full");
    });
    EXPECT_THROW(cfgwrite(cfg, host, '.'), CfgWriteError);
    EXPECT_TRUE(reached);
    EXPECT_EQ(slurp(cfg), before);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"cfg.ini"});
  }
  setCfgSaveHook(nullptr);
  cfgwrite(cfg, host, '.');
  EXPECT_EQ(profileRead(slurp(cfg), "SOME", "zgr"), "0");
}

// Whether the file is replaced or written in place, what killed saves left beside it goes.
TEST_F(CfgFile, ASaveRemovesTheTemporaryFilesOfKilledSavesAndNothingElse) {
  enum Kind { Aged, Fresh, Locked, Foreign };
  const struct {
    const char* name;
    Kind kind;
    bool removed;
  } files[] = {
      {".cfg.ini.kalorix-a1B2c3", Aged, true},  // a save killed a minute ago
      {".cfg.ini.kalorix-zzzzzz", Aged, true},
      {".cfg.ini.Q7xk2P", Aged, true},  // the same, from a version that named them so
      {".cfg.ini.a1b2c3", Aged, true},
      {".cfg.ini.backup", Aged, false},            // the user's own
      {".cfg.ini.my-ini", Aged, false},            // not a name a save makes
      {".cfg.ini.kalorix-toolong", Aged, false},   // nor this
      {".cfg.ini.kalorix-fresh1", Fresh, false},   // may be another save, just started
      {".cfg.ini.Fresh1", Fresh, false},           //
      {".cfg.ini.kalorix-locked", Locked, false},  // an older save still under way holds its lock
      {".cfg.ini.L0cked", Locked, false},
      {".cfg.ini.kalorix-n0body", Foreign, false},  // another user's save
      {".cfg.ini.N0body", Foreign, false},
  };
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replaced");
    fs::remove_all(dir);
    fs::create_directory(dir);
    put(cfg, "[SOME]\n");
    std::vector<std::string> kept = {"cfg.ini"};
    if (inPlace) {
      ASSERT_EQ(link(cfg.c_str(), (dir / "calibration.ini").c_str()), 0);
      kept.push_back("calibration.ini");
    }
    std::vector<int> locks;
    for (const auto& f : files) {
      const fs::path file = dir / f.name;
      put(file, "half a save");
      if (f.kind != Fresh) age(file, 60);
      if (f.kind == Locked) {
        locks.push_back(open(file.c_str(), O_RDONLY));
        ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
      }
      if (f.kind == Foreign && (geteuid() != 0 || chown(file.c_str(), 65534, 65534) != 0)) {
        fs::remove(file);  // only root can hand a file to another user
        continue;
      }
      if (!f.removed) kept.push_back(f.name);
    }
    const ino_t before = inodeOf(cfg);
    cfgwrite(cfg, host, '.');
    for (int fd : locks) close(fd);
    EXPECT_EQ(inodeOf(cfg) == before, inPlace);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(namesIn(dir), kept);
  }
}

TEST_F(CfgFile, HardLinkedFileIsWrittenInPlaceAndStaysLinked) {
  put(cfg, "[SOME]\n; mine\n");
  ASSERT_EQ(link(cfg.c_str(), (dir / "calibration.ini").c_str()), 0);
  struct stat before {};
  stat(cfg.c_str(), &before);
  cfgwrite(cfg, host, '.');
  struct stat after {};
  stat(cfg.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(slurp(dir / "calibration.ini"), slurp(cfg));
  EXPECT_EQ(profileRead(slurp(cfg), "SOME", "zgr"), "0");
  EXPECT_NE(slurp(cfg).find("; mine"), std::string::npos);
  // Shorter content than before leaves no tail of the old.
  put(cfg, "[SOME]\n" + std::string(5000, ';') + "\n");
  cfgwrite(cfg, host, '.');
  EXPECT_EQ(slurp(cfg).size(), slurp(dir / "calibration.ini").size());
  put(cfg, "[SOME]\n");
  cfgwrite(cfg, host, '.');
  EXPECT_EQ(slurp(cfg).find(';'), std::string::npos);
}

TEST_F(CfgFile, InPlaceSaveFailingBeforeItsFirstByteLeavesTheOldContent) {
  const std::string before = "[SOME]\nname_x=печь\n";
  put(cfg, before);
  ASSERT_EQ(link(cfg.c_str(), (dir / "second").c_str()), 0);
  setCfgSaveHook([](CfgSaveStep at) {
    if (at == CfgSaveStep::InPlaceReady) throw std::runtime_error("disk full");
  });
  EXPECT_THROW(cfgwrite(cfg, host, '.'), CfgWriteError);
  EXPECT_EQ(slurp(cfg), before);
  struct stat st {};
  stat(cfg.c_str(), &st);
  EXPECT_EQ(st.st_size, static_cast<off_t>(before.size()));
}

enum Outcome { Old, New };
const std::vector<long> kWrite = {SYS_pwrite64, SYS_write};
const std::vector<long> kRename = {
#ifdef SYS_rename
    SYS_rename,
#endif
    SYS_renameat, SYS_renameat2};

struct KillCase {
  const char* name;
  bool longer;  // the new text is longer than the old
  bool inPlace;
  std::vector<long> calls;
  Outcome outcome;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const KillCase kKillCases[] = {
    {"shorter, in place, killed at the truncation", false, true, {SYS_ftruncate}, New},
    {"shorter, in place, killed at the write", false, true, kWrite, Old},
    {"longer, in place, killed at the room's reservation", true, true, {SYS_fallocate}, Old},
    {"longer, in place, killed at the write", true, true, kWrite, Old},
    {"longer, in place, killed at the truncation", true, true, {SYS_ftruncate}, New},
    {"longer, in place, killed at the flush", true, true, {SYS_fsync}, New},
    {"shorter, replaced, killed at the rename", false, false, kRename, Old},
    {"longer, replaced, killed at the rename", true, false, kRename, Old},
};

// A save killed at one system call leaves cfg.ini reading as the old or the new settings, whole,
// and the next save makes it whole again. In place, the new text goes in one write padded with
// blank lines to the old length, then the file is cut.
class KilledSave : public CfgFile, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledSave, LeavesTheOldOrTheNewFile) {
  const KillCase& c = GetParam();
  CfgRecord older;
  older.name_x = std::string(120, 'x');
  CfgRecord newer;
  newer.name_x = "котёл";
  newer.ax = 0.5;
  std::string old = "[SOME]\nname_x=печь\n; mine\n";
  Tcfg = older;
  if (!c.longer) old = cfgwriteText(old, host, '.');
  Tcfg = newer;
  const std::string neu = cfgwriteText(old, host, '.');
  ASSERT_EQ(neu.size() > old.size(), c.longer);
  put(cfg, old);
  std::vector<std::string> names = {"cfg.ini"};
  if (c.inPlace) {
    ASSERT_EQ(link(cfg.c_str(), (dir / "calibration.ini").c_str()), 0);
    names.insert(names.begin(), "calibration.ini");
  }

  const ChildEnd end = inChild([&] {
    if (!killAtSystemCalls(c.calls)) return std::string("no seccomp");
    cfgwrite(cfg, host, '.');
    return std::string("saved");
  });
  if (end.said == "no seccomp") GTEST_SKIP() << "this system lets no filter stop a call";
  ASSERT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL) << end.said;

  const std::string after = slurp(cfg);
  if (c.outcome == Old) {
    EXPECT_EQ(after, old);
  } else {
    EXPECT_TRUE(isPaddedText(after, neu)) << after;
    EXPECT_EQ(after.size(), std::max(old.size(), neu.size()));
  }
  EXPECT_EQ(settingsOf(after), settingsOf(c.outcome == Old ? old : neu));
  if (!c.inPlace) {
    EXPECT_EQ(namesIn(dir).size(), 2u) << "no temporary file beside cfg.ini";
  }

  // The next save finds a whole file (padding is only blank lines) and removes the killed
  // save's temporary file once it is old enough.
  for (const auto& e : fs::directory_iterator(dir)) age(e.path(), 60);
  Tcfg = newer;
  cfgwrite(cfg, host, '.');
  const std::string saved = slurp(cfg);
  EXPECT_EQ(saved, cfgwriteText(after, host, '.'));
  EXPECT_LE(saved.size(), std::max(old.size(), neu.size()));
  EXPECT_EQ(settingsOf(saved), settingsOf(neu));
  EXPECT_EQ(namesIn(dir), names);
}

INSTANTIATE_TEST_SUITE_P(CfgFile, KilledSave, ::testing::ValuesIn(kKillCases), ByRowName());

// A write cut short (here by a limit on the file's size) puts the old content back.
TEST_F(CfgFile, InPlaceWriteCutShortLeavesTheOldContent) {
  const std::string before = "[SOME]\nname_x=печь\n";
  put(cfg, before);
  ASSERT_EQ(link(cfg.c_str(), (dir / "second").c_str()), 0);
  const ChildEnd end = inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before.size() + 40, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    cfgwrite(cfg, host, '.');
    return std::string("saved");
  });
  EXPECT_EQ(end.said, "Не удалось записать " + cfg.string() + ": File too large");
  EXPECT_EQ(slurp(cfg), before);
}

// A shared install: the folder belongs to root, cfg.ini is writable for the lab's users. The save
// runs as `nobody` in a child process.
TEST_F(CfgFile, AUserWhoMayWriteOnlyTheFileSavesItInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  put(cfg, "[SOME]\nname_s1=дверь\n");
  ASSERT_EQ(chmod(cfg.c_str(), 0666), 0);
  struct stat before {};
  stat(cfg.c_str(), &before);

  const ChildEnd end = inChild([&] {
    if (!becomeNobody()) return std::string(kNoNobody);
    Tcfg.name_x = "котёл";
    cfgwrite(cfg, host, '.');
    return std::string("saved");
  });
  if (end.said == kNoNobody) GTEST_SKIP() << end.said;
  ASSERT_EQ(end.said, "saved");

  const std::string after = slurp(cfg);
  EXPECT_EQ(profileRead(after, "SOME", "name_x"), "котёл");
  EXPECT_EQ(profileRead(after, "SOME", "name_s1"), "дверь");
  struct stat st {};
  stat(cfg.c_str(), &st);
  EXPECT_EQ(st.st_ino, before.st_ino);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, before.st_gid);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"cfg.ini"});
}

// The kernel's form of an access ACL: owner rw, `nobody` rw, group r, mask rw, others r.
std::string aclLettingNobodyWrite() {
  std::string acl;
  auto put16 = [&](uint16_t v) { acl += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v & 0xFFFF));
    put16(static_cast<uint16_t>(v >> 16));
  };
  put32(2);  // version
  const uint32_t kAny = 0xFFFFFFFF;
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {
      {0x01, 6, kAny}, {0x02, 6, 65534}, {0x04, 4, kAny}, {0x10, 6, kAny}, {0x20, 4, kAny}};
  for (const auto& e : entries) {
    put16(e.tag);
    put16(e.perm);
    put32(e.id);
  }
  return acl;
}

std::string attributeOf(const fs::path& file, const char* name) {
  char buf[256];
  const ssize_t n = getxattr(file.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("none: ") + strerror(errno) : std::string(buf, n);
}

// A save by root (or by the owner in a writable folder) could replace the file, and a rename
// would drop its ACL or other extended attributes: such a file is written in place and keeps
// them, so a lab user the ACL lets write can still save after it.
TEST_F(CfgFile, ExtendedAttributesAndTheAclSurviveASave) {
  const struct {
    const char* name;
    std::string value;
  } attributes[] = {{"user.kalorix", "1"}, {"system.posix_acl_access", aclLettingNobodyWrite()}};
  for (const auto& a : attributes) {
    SCOPED_TRACE(a.name);
    put(cfg, "[SOME]\nname_s1=дверь\n");
    ASSERT_EQ(chmod(cfg.c_str(), 0644), 0);
    if (setxattr(cfg.c_str(), a.name, a.value.data(), a.value.size(), 0) != 0)
      GTEST_SKIP() << "the temporary folder's filesystem keeps no " << a.name << ": "
                   << strerror(errno);
    const std::string before = attributeOf(cfg, a.name);
    const mode_t mode = modeOf(cfg);
    const ino_t inode = inodeOf(cfg);
    cfgwrite(cfg, host, '.');
    EXPECT_EQ(profileRead(slurp(cfg), "SOME", "zgr"), "0");
    EXPECT_EQ(attributeOf(cfg, a.name), before);
    EXPECT_EQ(modeOf(cfg), mode);
    EXPECT_EQ(inodeOf(cfg), inode);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"cfg.ini"});
  }
  if (geteuid() != 0) return;
  // The lab user the ACL names saves in a folder it may not write.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const ChildEnd end = inChild([&] {
    if (!becomeNobody()) return std::string(kNoNobody);
    Tcfg.name_x = "котёл";
    cfgwrite(cfg, host, '.');
    return std::string("saved");
  });
  if (end.said == kNoNobody) GTEST_SKIP() << end.said;
  EXPECT_EQ(end.said, "saved");
  EXPECT_EQ(profileRead(slurp(cfg), "SOME", "name_x"), "котёл");
  EXPECT_EQ(attributeOf(cfg, "user.kalorix"), "1");
}

}  // namespace
