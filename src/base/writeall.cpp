/*
 * Moves whole buffers through POSIX descriptors, with both writers sharing putAll's loop.
 */
#include "base/writeall.h"

#include <unistd.h>

int writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  return putAll(text, done,
                [fd](const char* data, std::size_t size) { return ::write(fd, data, size); });
}

int writeAllAt(int fd, std::string_view text, off_t offset) {
  std::size_t done = 0;
  // Captures done by reference: putAll advances it after a short write, so 3 bytes taken at offset
  // 100 make the next pwrite start at 103.
  return putAll(text, done, [&](const char* data, std::size_t size) {
    return ::pwrite(fd, data, size, offset + static_cast<off_t>(done));
  });
}

int readRest(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}
