#include "config/writeall.h"

#include <unistd.h>

int writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  return putAll(text, done,
                [fd](const char* data, std::size_t size) { return ::write(fd, data, size); });
}

int writeAllAt(int fd, std::string_view text, off_t offset) {
  std::size_t done = 0;
  return putAll(text, done, [&](const char* data, std::size_t size) {
    return ::pwrite(fd, data, size, offset + static_cast<off_t>(done));
  });
}
