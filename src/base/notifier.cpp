/*
 * Keeps one process-wide atomic count, raised while a WaitingForOk lives and read from any thread
 * by dialogsWaitingForOk.
 */
#include "base/notifier.h"

#include <atomic>

namespace {

std::atomic<int> s_waitingForOk{0};

}  // namespace

int dialogsWaitingForOk() { return s_waitingForOk.load(std::memory_order_relaxed); }

WaitingForOk::WaitingForOk() { s_waitingForOk.fetch_add(1, std::memory_order_relaxed); }

WaitingForOk::~WaitingForOk() { s_waitingForOk.fetch_sub(1, std::memory_order_relaxed); }
