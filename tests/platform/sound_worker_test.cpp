#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/canberra_sound.h"

namespace {

using namespace std::chrono_literals;

// Records what the worker asks of the sound system. A play can be held until the test lets it go,
// which stands for a slow sound system; results are scripted.
class FakeOutput : public SoundOutput {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<Result> results;  // taken in turn; Played once used up
    bool hold = false;
    bool inPlay = false;
  };
  explicit FakeOutput(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}

  void cancel() override {
    std::lock_guard lock(m_s->mutex);
    m_s->calls.push_back("cancel");
  }
  Result play(AlarmSound sound) override {
    std::unique_lock lock(m_s->mutex);
    m_s->calls.push_back(sound == AlarmSound::CriticalStop ? "stop" : "beep");
    m_s->inPlay = true;
    m_s->changed.notify_all();
    m_s->changed.wait(lock, [this] { return !m_s->hold; });
    m_s->inPlay = false;
    if (m_s->results.empty()) return Result::Played;
    const Result r = m_s->results.front();
    m_s->results.erase(m_s->results.begin());
    return r;
  }

 private:
  std::shared_ptr<Shared> m_s;
};

class SoundWorkerTest : public ::testing::Test {
 protected:
  std::unique_ptr<SoundWorker> make() {
    return std::make_unique<SoundWorker>(std::make_unique<FakeOutput>(shared), 5s, [this] {
      return SoundWorker::Clock::time_point(now.load());
    });
  }
  void hold() {
    std::lock_guard lock(shared->mutex);
    shared->hold = true;
  }
  void waitInPlay() {
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [this] { return shared->inPlay; });
  }
  void release() {
    {
      std::lock_guard lock(shared->mutex);
      shared->hold = false;
    }
    shared->changed.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(shared->mutex);
    return shared->calls;
  }

  std::shared_ptr<FakeOutput::Shared> shared = std::make_shared<FakeOutput::Shared>();
  std::atomic<SoundWorker::Clock::duration> now{SoundWorker::Clock::duration(1h)};
};

TEST_F(SoundWorkerTest, EachRequestStopsTheSoundBeforeIt) {
  auto worker = make();
  worker->request(AlarmSound::CriticalStop);
  worker->waitIdle();
  worker->request(AlarmSound::Beep);
  worker->waitIdle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"cancel", "stop", "cancel", "beep"}));
}

TEST_F(SoundWorkerTest, OnlyTheNewestWaitingRequestIsPlayed) {
  auto worker = make();
  hold();
  worker->request(AlarmSound::Beep);
  waitInPlay();
  // The sound system is busy: these pile up, and request() must not wait for it.
  worker->request(AlarmSound::Beep);
  worker->request(AlarmSound::Beep);
  worker->request(AlarmSound::CriticalStop);
  release();
  worker->waitIdle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"cancel", "beep", "cancel", "stop"}));
}

TEST_F(SoundWorkerTest, NoSoundSystemIsLeftAloneForTheBackoff) {
  shared->results = {SoundOutput::Result::Unavailable, SoundOutput::Result::Unavailable};
  auto worker = make();
  worker->request(AlarmSound::Beep);
  worker->waitIdle();
  now = now.load() + 4999ms;
  worker->request(AlarmSound::CriticalStop);  // dropped: still backing off
  worker->waitIdle();
  EXPECT_EQ(calls().size(), 2u);
  now = now.load() + 1ms;
  worker->request(AlarmSound::CriticalStop);  // tried again, still nothing
  worker->waitIdle();
  now = now.load() + 5s;
  worker->request(AlarmSound::Beep);  // now it plays
  worker->waitIdle();
  now = now.load() + 1ms;
  worker->request(AlarmSound::Beep);  // and plays again at once
  worker->waitIdle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"cancel", "beep", "cancel", "stop", "cancel", "beep",
                                               "cancel", "beep"}));
}

TEST_F(SoundWorkerTest, OtherFailuresDoNotBackOff) {
  shared->results = {SoundOutput::Result::Failed};
  auto worker = make();
  worker->request(AlarmSound::Beep);
  worker->waitIdle();
  worker->request(AlarmSound::Beep);
  worker->waitIdle();
  EXPECT_EQ(calls().size(), 4u);
}

TEST_F(SoundWorkerTest, ShutdownFinishesWhileASoundIsStartingAndAnotherWaits) {
  auto worker = make();
  hold();
  worker->request(AlarmSound::Beep);
  waitInPlay();
  worker->request(AlarmSound::CriticalStop);
  std::thread destroyer([&] { worker.reset(); });
  // Most often the destructor is already waiting for the held play here; either way it returns.
  std::this_thread::sleep_for(10ms);
  release();
  destroyer.join();
  const std::vector<std::string> c = calls();
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0], "cancel");
  EXPECT_EQ(c[1], "beep");
  EXPECT_LE(c.size(), 4u);
}

}  // namespace
