#include "platform/canberra_sound.h"

#include <canberra.h>

#include <utility>

SoundWorker::SoundWorker(std::unique_ptr<SoundOutput> output, Clock::duration backoff,
                         std::function<Clock::time_point()> now)
    : m_output(std::move(output)),
      m_backoff(backoff),
      m_now(std::move(now)),
      m_thread([this] { run(); }) {}

SoundWorker::~SoundWorker() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void SoundWorker::request(AlarmSound sound) {
  {
    std::lock_guard lock(m_mutex);
    m_pending = sound;
  }
  m_wake.notify_one();
}

void SoundWorker::waitIdle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_stop || (!m_pending && !m_busy); });
}

void SoundWorker::run() {
  std::optional<Clock::time_point> retryAt;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || m_pending; });
    if (m_stop) break;
    const AlarmSound sound = *m_pending;
    m_pending.reset();
    m_busy = true;
    lock.unlock();
    if (!retryAt || m_now() >= *retryAt) {
      retryAt.reset();
      m_output->cancel();
      if (m_output->play(sound) == SoundOutput::Result::Unavailable) {
        retryAt = m_now() + m_backoff;
      }
    }
    lock.lock();
    m_busy = false;
    m_idle.notify_all();
  }
  m_idle.notify_all();
}

namespace {

class CanberraOutput : public SoundOutput {
 public:
  explicit CanberraOutput(std::string applicationName)
      : m_applicationName(std::move(applicationName)) {}
  ~CanberraOutput() override {
    if (m_context != nullptr) ca_context_destroy(m_context);
  }

  void cancel() override {
    if (m_context != nullptr) ca_context_cancel(m_context, kPlayId);
  }

  Result play(AlarmSound sound) override {
    if (m_context == nullptr) {
      if (ca_context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
        return Result::Unavailable;
      }
      ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, m_applicationName.c_str(),
                              nullptr);
    }
    if (!m_open) {
      if (ca_context_open(m_context) != CA_SUCCESS) return Result::Unavailable;
      m_open = true;
    }
    const char* id = sound == AlarmSound::CriticalStop ? "dialog-error" : "bell";
    const int r = ca_context_play(m_context, kPlayId, CA_PROP_EVENT_ID, id, nullptr);
    switch (r) {
      case CA_SUCCESS:
        m_played = true;
        return Result::Played;
      case CA_ERROR_NOTAVAILABLE:
      case CA_ERROR_NODRIVER:
        return Result::Unavailable;
      case CA_ERROR_NOTFOUND:
        // Both an unknown sound and a missing device give this; before anything has ever played
        // it is taken as a missing device.
        return m_played ? Result::Failed : Result::Unavailable;
      default:
        return Result::Failed;
    }
  }

 private:
  // Every sound gets the same id, so cancelling it stops whatever was started last.
  static constexpr uint32_t kPlayId = 1;

  std::string m_applicationName;
  ca_context* m_context = nullptr;
  bool m_open = false;
  bool m_played = false;
};

}  // namespace

CanberraSounds::CanberraSounds(std::string applicationName)
    : m_worker(std::make_unique<CanberraOutput>(std::move(applicationName))) {}

void CanberraSounds::playCriticalStop() { m_worker.request(AlarmSound::CriticalStop); }

void CanberraSounds::beep() { m_worker.request(AlarmSound::Beep); }
