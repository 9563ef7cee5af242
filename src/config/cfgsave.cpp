#include "config/cfgsave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/writeall.h"
#include "measurement/text.h"

namespace fs = std::filesystem;

namespace {

std::function<void(CfgSaveStep)> g_saveHook;

// 0 when the file may be written, else the reason (a read-only file system is not a
// permission). Root passes every permission check, yet a file nobody may write is still
// read-only to us.
int writeRefusal(const fs::path& target) {
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  if (geteuid() != 0) return 0;
  struct stat st;
  if (stat(target.c_str(), &st) != 0) return errno;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 0 : EACCES;
}

// All of [data, data + size) at `at` on; errno tells why not.
bool writeAt(int fd, const char* data, std::size_t size, off_t at) {
  const int error = writeAllAt(fd, std::string_view(data, size), at);
  if (error != 0) errno = error;
  return error == 0;
}

void reach(CfgSaveStep step) {
  if (g_saveHook) g_saveHook(step);
}

// A save that failed, with the system's reason.
[[noreturn]] void fail(const fs::path& shown, int error) {
  throw CfgWriteError("Не удалось записать " + shown.string() + ": " +
                      std::system_category().message(error));
}

// Temporary files of a replace are named after the file, so a killed save is recognised.
constexpr std::string_view kTempTag = "kalorix-";
constexpr std::size_t kTempSuffix = 6;  // mkostemp's XXXXXX
std::string tempPrefix(const fs::path& target) {
  return "." + target.filename().string() + "." + std::string(kTempTag);
}
// A save under way holds a lock on its temporary file; one older than this whose lock is free
// belongs to a save that was killed.
constexpr time_t kLeftoverAge = 10;

bool isTempChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isSmallLetter(char c) { return c >= 'a' && c <= 'z'; }

// Whether `name` is one our saves of `file` make: ".cfg.ini.kalorix-XXXXXX", or the
// ".cfg.ini.XXXXXX" of earlier versions. Six small letters there are more likely a name the user
// chose (".cfg.ini.backup") than one of ours: one in 180 of those looks so and is left.
bool isOurTempName(std::string_view name, const std::string& file) {
  const std::string prefix = "." + file + ".";
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  const bool current =
      rest.size() == kTempTag.size() + kTempSuffix && rest.substr(0, kTempTag.size()) == kTempTag;
  if (current) rest.remove_prefix(kTempTag.size());
  if (rest.size() != kTempSuffix || !std::all_of(rest.begin(), rest.end(), isTempChar))
    return false;
  return current || !std::all_of(rest.begin(), rest.end(), isSmallLetter);
}

// Removes what killed saves of this file left in its folder: our own temporary files by name
// and owner, no longer locked by a save under way. Nothing else is touched.
void removeLeftovers(const fs::path& target) {
  DIR* dir = opendir(target.parent_path().c_str());
  if (dir == nullptr) return;
  const std::string file = target.filename().string();
  const int dirFd = dirfd(dir);
  const time_t now = time(nullptr);
  while (const dirent* e = readdir(dir)) {
    if (!isOurTempName(e->d_name, file)) continue;
    const int fd = openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        st.st_mtime + kLeftoverAge <= now && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dirFd, e->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

// A rename over the file would drop its ACL and every other extended attribute, and nothing
// can give them to the new file. A file that cannot be asked is taken to have some.
bool hasExtendedAttributes(const fs::path& target) {
  const ssize_t n = listxattr(target.c_str(), nullptr, 0);
  return n > 0 || (n < 0 && errno != ENOTSUP);
}

bool inGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// A new file in place of the old keeps what the old one was only when the folder takes a new
// file, nothing else links to the old one, it has no extended attributes, and its owner, group
// and mode can be given to the new.
bool replaceKeepsTheFile(const fs::path& target, const struct stat& st) {
  if (st.st_nlink != 1) return false;
  if (access(target.parent_path().c_str(), W_OK | X_OK) != 0) return false;
  if (hasExtendedAttributes(target)) return false;
  if (geteuid() == 0) return true;
  return st.st_uid == geteuid() && inGroup(st.st_gid);
}

enum class Replace { Done, Failed, NotPossible };

// Replaces `target` as a whole: a temporary file in its folder, flushed to disk, renamed over
// it. Whatever fails, the old file stays whole and the temporary file goes. NotPossible when the
// folder turns out not to take the new file after all (before anything of the old one changed).
Replace replaceFile(const fs::path& target, const struct stat& st, const std::string& content,
                    int& error) {
  const fs::path folder = target.parent_path();
  std::string temp = (folder / (tempPrefix(target) + std::string(kTempSuffix, 'X'))).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return Replace::NotPossible;
  }
  // Held until the rename: a later save sees that this one is under way.
  flock(fd, LOCK_EX);

  // The owner first: changing it may clear set-id bits that the mode then restores. A new file
  // that cannot be made the old one's likeness gives way to writing in place.
  if (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, st.st_mode & 07777) != 0) {
    error = errno;
    unlink(temp.c_str());
    close(fd);
    return Replace::NotPossible;
  }
  bool ok = false;
  try {
    const std::size_t half = content.size() / 2;
    ok = writeAt(fd, content.data(), half, 0);
    if (ok) reach(CfgSaveStep::TempPartlyWritten);
    ok = ok &&
         writeAt(fd, content.data() + half, content.size() - half, static_cast<off_t>(half)) &&
         fsync(fd) == 0;
    if (ok) reach(CfgSaveStep::TempSynced);
  } catch (...) {
    ok = false;
    errno = EIO;
  }
  if (!ok) error = errno;
  bool renamed = false;
  if (ok) {
    renamed = rename(temp.c_str(), target.c_str()) == 0;
    if (!renamed) error = errno;
  }
  if (!renamed) {
    unlink(temp.c_str());
    close(fd);
    // A folder that lets us create but not replace (sticky, say) leaves the old file as it was.
    return ok && (error == EPERM || error == EACCES) ? Replace::NotPossible : Replace::Failed;
  }
  close(fd);
  // The rename is done; a folder that cannot be flushed does not undo the save.
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return Replace::Done;
}

// `content` made `size` bytes long with blank lines, so that it reads as itself while it covers
// the whole of an older, longer text.
std::string paddedTo(const std::string& content, std::size_t size) {
  std::string out = content;
  const std::string_view eol = lineBreakOf(content);
  while (out.size() + eol.size() <= size) out += eol;
  out.resize(size, '\n');
  return out;
}

// Cuts the file back on the way out of a failed save; the save's own error is what is told.
void cutTo(int fd, off_t size) {
  if (ftruncate(fd, size) != 0) return;
}

// Writes `target` in place so that every moment of the save leaves a file that reads as the old
// or the new content, whole: the room is reserved without changing the size, the new content
// goes in one write from the start of the file (padded with blank lines to the old length when
// it is shorter), then the file is cut to the new length and flushed. Owner, group, mode,
// extended attributes, inode and links stay. A full disk fails the save before its first byte;
// a write that fails part way puts the old content back.
bool writeInPlace(const fs::path& target, const std::string& content, int& error) {
  const int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // Two instances saving at once take turns.
  flock(fd, LOCK_EX);
  bool ok = true;
  struct stat st;
  if (fstat(fd, &st) != 0) ok = false;
  const off_t size = static_cast<off_t>(content.size());
  std::string old;
  if (ok) {
    old.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = pread(fd, old.data(), old.size(), 0);
    if (n < 0) ok = false;
    old.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  }
  // Where the room cannot be reserved the save goes on without it, as it always did.
  if (ok && size > st.st_size && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    ok = false;
  try {
    if (ok) reach(CfgSaveStep::InPlaceReady);
  } catch (...) {
    ok = false;
    errno = EIO;
  }
  if (!ok) {
    error = errno;
    // The room reserved beyond the old end goes again; the content is untouched.
    cutTo(fd, st.st_size);
    close(fd);
    return false;
  }
  const std::string whole = content.size() < old.size() ? paddedTo(content, old.size()) : content;
  if (!writeAt(fd, whole.data(), whole.size(), 0)) {
    error = errno;
    if (writeAt(fd, old.data(), old.size(), 0)) cutTo(fd, st.st_size);
    close(fd);
    return false;
  }
  ok = ftruncate(fd, size) == 0 && fsync(fd) == 0;
  if (!ok) error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  return ok;
}

}  // namespace

void setCfgSaveHook(std::function<void(CfgSaveStep)> hook) { g_saveHook = std::move(hook); }

bool readAll(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.clear();
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return in.eof() && !in.bad();
}

void saveFile(const fs::path& file, const std::function<std::string(std::string)>& edit) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  const fs::path& shown = ec ? file : absolute;

  // A symbolic link is written through: its target is saved, the link stays.
  const fs::path target = fs::canonical(file, ec);
  if (ec) fail(shown, ec.value());
  if (const int refusal = writeRefusal(target)) fail(shown, refusal);
  // Without the old content, the keys the program does not write would be lost.
  std::string text;
  if (!readAll(target, text)) fail(shown, errno ? errno : EIO);
  text = edit(std::move(text));

  struct stat st;
  if (stat(target.c_str(), &st) != 0) fail(shown, errno);
  // Whichever way this save goes, what killed saves left beside the file goes where it may.
  if (access(target.parent_path().c_str(), W_OK | X_OK) == 0) removeLeftovers(target);
  int error = 0;
  if (replaceKeepsTheFile(target, st)) {
    const Replace r = replaceFile(target, st, text, error);
    if (r == Replace::Done) return;
    if (r == Replace::Failed) fail(shown, error);
  }
  if (!writeInPlace(target, text, error)) fail(shown, error);
}
