#include "base/guard.h"

#include <cstdio>
#include <utility>

namespace {

// Made on first use: a handler installed from another unit's start-up is not lost.
std::function<void(const std::string&)>& handler() {
  static std::function<void(const std::string&)> h;
  return h;
}

}  // namespace

void setEscapedErrorHandler(std::function<void(const std::string& message)> h) {
  handler() = std::move(h);
}

void reportEscapedError(const std::string& message) {
  if (const auto& h = handler()) {
    h(message);
    return;
  }
  std::fprintf(stderr, "%s\n", message.c_str());
}
