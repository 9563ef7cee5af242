#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

// Locks that keep two instruments on one machine from mixing their files: one per settings file
// for the life of the process, and one per recording file. Both are flock(2) locks, which the
// kernel drops when their holder dies, so a crash leaves no stale lock.

// The folder of the settings locks: $XDG_RUNTIME_DIR/kalorix when XDG_RUNTIME_DIR is absolute,
// else <TMPDIR, when absolute, or P_tmpdir>/kalorix-<uid> (a shared folder: one per user, so one
// user's folder never shuts out another's).
std::filesystem::path instanceLockFolder(const std::optional<std::string>& xdgRuntimeDir,
                                         const std::optional<std::string>& tmpDir, uid_t uid);
// The same from this process's environment and effective user.
std::filesystem::path instanceLockFolder();

// The lock file's name for a settings file's canonical path, one name per path: the path with
// '%' written "%25" and '/' written "%2F", then ".lock"; a path too long for a file name gives
// "#" followed by a 64-bit hash of the whole path in hex, '-' and the path's last 64 bytes so
// encoded, then ".lock".
std::string instanceLockName(const std::filesystem::path& canonicalPath);

// Held for the process's life by the instrument that uses a settings file: a file in the lock
// folder, named after the settings file's canonical path (so a link and its target share it),
// that holds the holder's PID in decimal and a newline, locked with flock(LOCK_EX | LOCK_NB).
// The descriptor is O_CLOEXEC, so a started program does not inherit the lock. The holder removes
// its file when it lets go, while still holding the lock; whoever opened the file just before
// finds, once locked, that the name gives another file (or none) and opens the name again. So
// two instances never hold locks on two files of one name.
class InstanceLock {
 public:
  enum class State {
    None,    // a default or moved-from object
    Held,    // this process holds the lock
    Busy,    // another process holds it: show message() once and run on
    Failed,  // the lock could not be checked (message() says why); run on unlocked
  };

  InstanceLock() = default;
  // Takes the lock for `cfgFile` in `lockFolder`, made with mode 0700 when missing (its parent
  // must exist). `cfgFile` is made canonical here; a file that does not exist yet is locked by its
  // weakly canonical path. Never blocks and never throws.
  InstanceLock(const std::filesystem::path& cfgFile, const std::filesystem::path& lockFolder);
  // The same in instanceLockFolder().
  explicit InstanceLock(const std::filesystem::path& cfgFile);
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return m_state; }
  bool held() const { return m_state == State::Held; }
  // Busy: "Настройки <cfgFile> уже открыты в другом окне Kalorix (PID n): «Применить» в одном
  // окне перепишет настройки другого." with cfgFile as given (the absolute path the user knows)
  // and n read from the lock file ("?" when the holder has not written it yet).
  // Failed: "Не удаётся проверить, открыты ли настройки <cfgFile> в другом окне: <lock file>:
  // <reason>". Held and None: empty.
  const std::string& message() const { return m_message; }
  // The lock file in use (empty for None).
  const std::filesystem::path& file() const { return m_file; }

 private:
  void release();

  int m_fd = -1;
  State m_state = State::None;
  std::string m_message;
  std::filesystem::path m_file;
};

// Locks an open recording file for this process: flock(fd, LOCK_EX | LOCK_NB) on `fd`, which may
// be open for writing only. Returns the message "Не удаётся записать в файл <shown>: его уже
// записывает другой Kalorix" when another process holds the lock (then write nothing and close
// the fd); nullopt when the lock is taken, or when the file system cannot lock at all (the
// recording then goes on as before). The lock lasts until every descriptor of that open file is
// closed. Open the file without O_TRUNC and truncate it only once this returns nullopt, or a
// second instance would empty the first one's recording before it learns of the lock.
std::optional<std::string> lockRecording(int fd, const std::filesystem::path& shown);
