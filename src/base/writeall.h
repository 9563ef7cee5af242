#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

// Puts all of `text` from `done` on through `put(data, size)`, a write(2), pwrite(2) or send(2)
// that returns what it took or -1 with errno, again after a signal. Returns 0 when all of it is
// out, else the error that stopped it (EAGAIN from a descriptor that would block, ENOSPC from a
// call that took nothing); `done` counts what went out either way.
template <class Put>
int putAll(std::string_view text, std::size_t& done, Put&& put) {
  while (done < text.size()) {
    const ssize_t n = put(text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// All of `text` to `fd` with write(2), or at `offset` on with pwrite(2); 0 or the error.
int writeAll(int fd, std::string_view text);
int writeAllAt(int fd, std::string_view text, off_t offset);

// Appends what is left to read of `fd` to `out`, again after a signal; 0 at its end, or the
// error that stopped it.
int readRest(int fd, std::string& out);
