#include "base/writeall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What each call of the stand-in write does: takes that many bytes, or fails with that errno.
struct Step {
  ssize_t took;
  int error = 0;
};

TEST(PutAll, GoesOnAfterSignalsAndShortWritesAndStopsAtAnError) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    int result;
    std::size_t done;
  } cases[] = {
      {"all at once", {{10}}, 0, 10},
      {"in short pieces", {{3}, {3}, {4}}, 0, 10},
      {"a signal before anything went", {{-1, EINTR}, {10}}, 0, 10},
      {"a signal half way", {{4}, {-1, EINTR}, {6}}, 0, 10},
      {"would block half way", {{4}, {-1, EAGAIN}}, EAGAIN, 4},
      {"disk full half way", {{6}, {-1, ENOSPC}}, ENOSPC, 6},
      {"a call that takes nothing", {{2}, {0}}, ENOSPC, 2},
      {"a broken pipe", {{-1, EPIPE}}, EPIPE, 0},
  };
  const std::string text = "0123456789";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::size_t next = 0, done = 0;
    const int result = putAll(text, done, [&](const char* data, std::size_t size) -> ssize_t {
      if (next == c.steps.size()) ADD_FAILURE() << "called again";
      const Step s = next < c.steps.size() ? c.steps[next++] : Step{-1, EIO};
      EXPECT_EQ(data, text.data() + out.size());
      EXPECT_EQ(size, text.size() - out.size());
      if (s.took < 0) {
        errno = s.error;
        return -1;
      }
      out.append(data, static_cast<std::size_t>(s.took));
      return s.took;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(out, text.substr(0, c.done));
  }
}

TEST(WriteAll, PutsTheTextWhereItIsAsked) {
  std::string name = (std::filesystem::temp_directory_path() / "kalorix-writeall-XXXXXX").string();
  const int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  unlink(name.c_str());
  EXPECT_EQ(writeAll(fd, "0123456789"), 0);
  EXPECT_EQ(writeAllAt(fd, "abc", 4), 0);
  EXPECT_EQ(writeAll(fd, "!"), 0);  // after what write put, pwrite moved nothing
  char back[16] = {};
  EXPECT_EQ(pread(fd, back, sizeof back, 0), 11);
  EXPECT_STREQ(back, "0123abc789!");
  close(fd);
  EXPECT_EQ(writeAll(fd, "x"), EBADF);
}

}  // namespace
