#include "base/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kTail = 64;

std::string reason(int error) { return std::system_category().message(error); }

std::string encode(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool isAbsolute(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

// The lock folder, made when missing; 0 or the errno. A folder of another user (in a shared
// temporary folder someone may have made it first) is not ours to trust.
int ensureFolder(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != geteuid()) return EPERM;
  return 0;
}

// The holder's PID as its lock file says; it writes it right after taking the lock, so a start
// at that very moment waits a little for it.
std::string holderPid(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    char buf[32];
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) {
      long pid = 0;
      const auto [end, ec] = std::from_chars(buf, buf + n, pid);
      if (ec == std::errc() && end < buf + n && *end == '\n' && pid > 0)
        return std::string(buf, static_cast<size_t>(end - buf));
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return "?";
}

// Whether `file` still names the file open as `fd`.
bool namesOpenFile(const fs::path& file, int fd) {
  struct stat byName {};
  struct stat byFd {};
  return lstat(file.c_str(), &byName) == 0 && fstat(fd, &byFd) == 0 &&
         byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

}  // namespace

fs::path instanceLockFolder(const std::optional<std::string>& xdgRuntimeDir,
                            const std::optional<std::string>& tmpDir, uid_t uid) {
  if (isAbsolute(xdgRuntimeDir)) return fs::path(*xdgRuntimeDir) / "kalorix";
  const fs::path tmp = isAbsolute(tmpDir) ? fs::path(*tmpDir) : fs::path(P_tmpdir);
  return tmp / ("kalorix-" + std::to_string(uid));
}

fs::path instanceLockFolder() {
  return instanceLockFolder(env("XDG_RUNTIME_DIR"), env("TMPDIR"), geteuid());
}

std::string instanceLockName(const fs::path& canonicalPath) {
  const std::string path = canonicalPath.string();
  std::string name = encode(path) + ".lock";
  if (name.size() <= kNameMax) return name;
  // No encoded path starts with '#', so the two forms never meet.
  char hex[17];
  const auto [end, ec] = std::to_chars(hex, hex + 16, fnv1a(path), 16);
  std::string hash(hex, end);
  hash.insert(0, 16 - hash.size(), '0');
  const std::string_view tail = std::string_view(path).substr(path.size() - kTail);
  return "#" + hash + "-" + encode(tail) + ".lock";
}

InstanceLock::InstanceLock(const fs::path& cfgFile, const fs::path& lockFolder) {
  auto failed = [&](int error) {
    m_state = State::Failed;
    m_message = "Не удаётся проверить, открыты ли настройки " + cfgFile.string() +
                " в другом окне: " + (m_file.empty() ? lockFolder : m_file).string() + ": " +
                reason(error);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  };
  std::error_code ec;
  fs::path canonical = fs::canonical(cfgFile, ec);
  if (ec) canonical = fs::weakly_canonical(cfgFile, ec);
  if (ec) {
    failed(ec.value());
    return;
  }
  if (int error = ensureFolder(lockFolder)) {
    failed(error);
    return;
  }
  m_file = lockFolder / instanceLockName(canonical);
  // Each round lost means another instance ended meanwhile; so many in a row are none of ours.
  for (int round = 0;; ++round) {
    if (round == 100) {
      failed(EAGAIN);
      return;
    }
    m_fd = open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
      failed(errno);
      return;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        failed(errno);
        return;
      }
      m_state = State::Busy;
      m_message = "Настройки " + cfgFile.string() + " уже открыты в другом окне Kalorix (PID " +
                  holderPid(m_fd) + "): «Применить» в одном окне перепишет настройки другого.";
      close(m_fd);
      m_fd = -1;
      return;
    }
    // A holder that ended removed its file after this open: the lock taken is on a file no
    // newcomer finds, so it is taken again on the one the name gives now.
    if (namesOpenFile(m_file, m_fd)) break;
    close(m_fd);
    m_fd = -1;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // The lock is what counts; the PID only names the holder in the other's message.
  // Written over the old one, then cut to its length: a file truncated to nothing and written
  // again is flushed at its close on ext4, a millisecond at every start.
  if (pwrite(m_fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()))
    (void)!ftruncate(m_fd, static_cast<off_t>(pid.size()));
  m_state = State::Held;
}

InstanceLock::InstanceLock(const fs::path& cfgFile) : InstanceLock(cfgFile, instanceLockFolder()) {}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  if (m_fd < 0) return;
  // Removed while still locked, so a newcomer that opened it meanwhile sees it gone and opens
  // a new one; a file that is no longer ours is left.
  if (m_state == State::Held && namesOpenFile(m_file, m_fd)) unlink(m_file.c_str());
  close(m_fd);
  m_fd = -1;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_state(std::exchange(other.m_state, State::None)),
      m_message(std::move(other.m_message)),
      m_file(std::move(other.m_file)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    m_fd = std::exchange(other.m_fd, -1);
    m_state = std::exchange(other.m_state, State::None);
    m_message = std::move(other.m_message);
    m_file = std::move(other.m_file);
  }
  return *this;
}

std::optional<std::string> lockRecording(int fd, const fs::path& shown) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return std::nullopt;
  return "Не удаётся записать в файл " + shown.string() + ": его уже записывает другой Kalorix";
}
