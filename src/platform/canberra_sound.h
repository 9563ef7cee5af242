#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/sound.h"

// What the sound worker drives: libcanberra in the program, a fake in tests. Called only from the
// worker's thread.
class SoundOutput {
 public:
  enum class Result { Played, Unavailable, Failed };
  virtual ~SoundOutput() = default;
  // Stops the sound started last, if it still plays.
  virtual void cancel() = 0;
  // Starts a sound; Unavailable means no sound system, device or driver to play it on.
  virtual Result play(AlarmSound sound) = 0;
};

// Plays sounds on a thread of its own, so a slow sound system never costs the poll tick. It keeps
// only the newest request not yet started and stops the sound still playing before the next one,
// so one sound plays at a time. After an Unavailable it drops every request for `backoff`, so a
// machine without sound is not asked (and its errors not printed) on every tick.
class SoundWorker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SoundWorker(std::unique_ptr<SoundOutput> output,
                       Clock::duration backoff = std::chrono::seconds(5),
                       std::function<Clock::time_point()> now = &Clock::now);
  // Stops the thread; a request not yet started is dropped.
  ~SoundWorker();
  SoundWorker(const SoundWorker&) = delete;
  SoundWorker& operator=(const SoundWorker&) = delete;

  // Hands a request to the worker and returns at once; it replaces one not yet started.
  void request(AlarmSound sound);
  // Returns once no request is waiting and none is being started.
  void waitIdle();

 private:
  void run();

  std::unique_ptr<SoundOutput> m_output;
  const Clock::duration m_backoff;
  const std::function<Clock::time_point()> m_now;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::optional<AlarmSound> m_pending;
  bool m_busy = false;
  bool m_stop = false;
  std::thread m_thread;  // last: started once everything above exists
};

// The alarm sounds through libcanberra: "dialog-error" for the critical stop, "bell" for the
// beep. The context is created on the first request, on the worker's thread.
class CanberraSounds : public AlarmSounds {
 public:
  explicit CanberraSounds(std::string applicationName = "Kalorix");

  void playCriticalStop() override;
  void beep() override;

 private:
  SoundWorker m_worker;
};
