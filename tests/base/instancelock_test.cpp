#include "base/instancelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "in_child.h"

namespace fs = std::filesystem;

namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kalorix-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    locks = dir / "run/kalorix";
    fs::create_directories(dir / "run");
    std::ofstream(dir / "a.ini") << "[a]\n";
    std::ofstream(dir / "b.ini") << "[b]\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  fs::path locks;
};

std::string lockInChild(const fs::path& cfg, const fs::path& folder) {
  return inChild([&] {
    InstanceLock lock(cfg, folder);
    return std::to_string(static_cast<int>(lock.state())) + "|" + lock.message();
  });
}

const std::string kHeld = std::to_string(static_cast<int>(InstanceLock::State::Held)) + "|";
const std::string kBusy = std::to_string(static_cast<int>(InstanceLock::State::Busy)) + "|";

std::string busyMessage(const fs::path& cfg, pid_t holder) {
  return "Настройки " + cfg.string() + " уже открыты в другом окне Kalorix (PID " +
         std::to_string(holder) + "): «Применить» в одном окне перепишет настройки другого.";
}

TEST_F(LockTest, SecondInstanceOnOneFileIsToldTheHoldersPid) {
  // A holder long gone left its PID, longer than any this machine gives.
  fs::create_directories(locks);
  std::ofstream(locks / instanceLockName(fs::canonical(dir / "a.ini"))) << "123456789012\n";
  {
    InstanceLock first(dir / "a.ini", locks);
    ASSERT_EQ(first.state(), InstanceLock::State::Held) << first.message();
    EXPECT_EQ(first.message(), "");
    EXPECT_EQ(lockInChild(dir / "a.ini", locks), kBusy + busyMessage(dir / "a.ini", getpid()));
    // A link names the same file, so it shares the lock; the message shows the name given.
    fs::create_symlink(dir / "a.ini", dir / "link.ini");
    EXPECT_EQ(lockInChild(dir / "link.ini", locks),
              kBusy + busyMessage(dir / "link.ini", getpid()));
    EXPECT_EQ(lockInChild(dir / "b.ini", locks), kHeld) << "different files clashed";
  }
  EXPECT_EQ(lockInChild(dir / "a.ini", locks), kHeld) << "the lock outlived its holder";
}

TEST_F(LockTest, HolderRemovesItsFileAndOnlyItsOwn) {
  {
    InstanceLock lock(dir / "a.ini", locks);
    ASSERT_TRUE(lock.held()) << lock.message();
    EXPECT_TRUE(fs::exists(lock.file()));
    // Told it is busy, the second leaves the holder's file be.
    EXPECT_EQ(lockInChild(dir / "a.ini", locks), kBusy + busyMessage(dir / "a.ini", getpid()));
    EXPECT_TRUE(fs::exists(lock.file()));
  }
  EXPECT_TRUE(fs::is_empty(locks)) << "the lock file outlived its holder";
  // A file put in the holder's place meanwhile is not the holder's to remove.
  {
    InstanceLock lock(dir / "a.ini", locks);
    ASSERT_TRUE(lock.held());
    fs::remove(lock.file());
    std::ofstream(lock.file()) << "another\n";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(locks), fs::directory_iterator()), 1);
}

// Instances starting and ending on one file all the time: whoever opened the file just before
// its holder removed it must not hold a lock beside the next one's.
TEST_F(LockTest, InstancesComingAndGoingNeverHoldItTwice) {
  fs::create_directories(locks);
  auto* shared = static_cast<std::atomic<int>*>(mmap(nullptr, 2 * sizeof(std::atomic<int>),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::atomic<int>& holders = *new (shared) std::atomic<int>(0);
  std::atomic<int>& twice = *new (shared + 1) std::atomic<int>(0);
  std::vector<pid_t> children;
  for (int c = 0; c < 4; ++c) {
    const pid_t child = fork();
    if (child == 0) {
      for (int round = 0; round < 2000; ++round) {
        InstanceLock lock(dir / "a.ini", locks);
        if (!lock.held()) continue;
        if (holders.fetch_add(1) != 0) twice.fetch_add(1);
        // Held a little, as a run holds it, so that another's lock beside it would overlap.
        usleep(20);
        holders.fetch_sub(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(twice.load(), 0) << "two instances held the lock at once";
  EXPECT_TRUE(fs::is_empty(locks));
  munmap(shared, 2 * sizeof(std::atomic<int>));
}

TEST_F(LockTest, LockFolderIsPrivate) {
  InstanceLock lock(dir / "a.ini", locks);
  struct stat st {};
  ASSERT_EQ(stat(locks.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(LockTest, MovedLockStaysHeld) {
  InstanceLock moved;
  {
    InstanceLock first(dir / "a.ini", locks);
    moved = std::move(first);
  }
  EXPECT_TRUE(moved.held());
  EXPECT_EQ(lockInChild(dir / "a.ini", locks), kBusy + busyMessage(dir / "a.ini", getpid()));
}

TEST_F(LockTest, LockFolderOfAnotherKindFailsWithItsReason) {
  std::ofstream(locks) << "not a folder";
  InstanceLock lock(dir / "a.ini", locks);
  EXPECT_EQ(lock.state(), InstanceLock::State::Failed);
  EXPECT_EQ(lock.message(), "Не удаётся проверить, открыты ли настройки " +
                                (dir / "a.ini").string() + " в другом окне: " + locks.string() +
                                ": Not a directory");
}

// In a shared temporary folder another user may have made the folder first.
TEST_F(LockTest, LockFolderOfAnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to nobody";
  fs::create_directory(locks);
  ASSERT_EQ(chown(locks.c_str(), 65534, 65534), 0);
  InstanceLock lock(dir / "a.ini", locks);
  EXPECT_EQ(lock.state(), InstanceLock::State::Failed);
  EXPECT_TRUE(lock.message().ends_with(locks.string() + ": Operation not permitted"))
      << lock.message();
}

TEST(InstanceLockName, OneNamePerPath) {
  EXPECT_EQ(instanceLockName("/home/lab/oven.ini"), "%2Fhome%2Flab%2Foven.ini.lock");
  EXPECT_NE(instanceLockName("/a/b"), instanceLockName("/a%2Fb"));
  const std::string deep(300, 'd');
  const std::string one = instanceLockName("/x/" + deep + "/cfg.ini");
  const std::string other = instanceLockName("/y/" + deep + "/cfg.ini");
  EXPECT_LE(one.size(), 255u);
  EXPECT_EQ(one.front(), '#');
  EXPECT_NE(one, other) << "two long paths share a lock";
  EXPECT_TRUE(one.ends_with("-" + std::string(56, 'd') + "%2Fcfg.ini.lock")) << one;
}

TEST(InstanceLockFolder, RuntimeFolderElseThePerUserTemporaryOne) {
  EXPECT_EQ(instanceLockFolder("/run/user/1000", "/var/tmp", 1000), "/run/user/1000/kalorix");
  EXPECT_EQ(instanceLockFolder(std::nullopt, "/var/tmp", 1000), "/var/tmp/kalorix-1000");
  EXPECT_EQ(instanceLockFolder("run", "tmp", 7), fs::path(P_tmpdir) / "kalorix-7");
  EXPECT_EQ(instanceLockFolder("", std::nullopt, 0), fs::path(P_tmpdir) / "kalorix-0");
}

TEST_F(LockTest, SecondRecorderOfOneFileIsRefused) {
  const fs::path file = dir / "rec.csv";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lockRecording(fd, file), std::nullopt);
  const std::string second = inChild([&] {
    const int own = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    return lockRecording(own, file).value_or("locked");
  });
  EXPECT_EQ(second,
            "Не удаётся записать в файл " + file.string() + ": его уже записывает другой Kalorix");
  EXPECT_EQ(inChild([&] {
              const int own = open((dir / "other.csv").c_str(), O_WRONLY | O_CREAT, 0644);
              return lockRecording(own, dir / "other.csv").value_or("locked");
            }),
            "locked");
  close(fd);
  EXPECT_EQ(inChild([&] {
              const int own = open(file.c_str(), O_WRONLY | O_CLOEXEC);
              return lockRecording(own, file).value_or("locked");
            }),
            "locked")
      << "the lock outlived its file";
}

}  // namespace
