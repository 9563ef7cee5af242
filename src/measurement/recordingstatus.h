#pragma once

#include <atomic>
#include <cstdint>

// What the monitoring page tells of the recording. The recording's own thread writes it as things
// happen; any thread may read it, so a station whose poll is stopped still reports it.
struct RecordingStatus {
  // A recording is on: from its file being open to its end, paused or not.
  std::atomic<bool> on{false};
  // It waits for room on a full disk; its rows are dropped meanwhile.
  std::atomic<bool> paused{false};
  // Rows given up for lack of room since the program started.
  std::atomic<uint64_t> rowsDropped{0};
};
