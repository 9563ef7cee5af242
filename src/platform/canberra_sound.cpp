#include "platform/canberra_sound.h"

#include <canberra.h>

#include <utility>

#include "base/runtimelibrary.h"

namespace {

// libcanberra is loaded by the sound worker when it plays its first sound rather than linked:
// linking it would make every start-up load it and the sound libraries it brings. The functions
// of it that are used:
struct CanberraApi {
  decltype(&::ca_context_cancel) context_cancel = nullptr;
  decltype(&::ca_context_change_props) context_change_props = nullptr;
  decltype(&::ca_context_create) context_create = nullptr;
  decltype(&::ca_context_destroy) context_destroy = nullptr;
  decltype(&::ca_context_open) context_open = nullptr;
  decltype(&::ca_context_play_full) context_play_full = nullptr;
  decltype(&::ca_proplist_create) proplist_create = nullptr;
  decltype(&::ca_proplist_destroy) proplist_destroy = nullptr;
  decltype(&::ca_proplist_sets) proplist_sets = nullptr;
};

// Loads libcanberra once; nullptr when it cannot be loaded (then there is no sound system).
const CanberraApi* canberraApi() {
  return runtimeLibrary<CanberraApi>("libcanberra.so.0", [](RuntimeSymbols& lib, CanberraApi& api) {
    lib.take(api.context_cancel, "ca_context_cancel");
    lib.take(api.context_change_props, "ca_context_change_props");
    lib.take(api.context_create, "ca_context_create");
    lib.take(api.context_destroy, "ca_context_destroy");
    lib.take(api.context_open, "ca_context_open");
    lib.take(api.context_play_full, "ca_context_play_full");
    lib.take(api.proplist_create, "ca_proplist_create");
    lib.take(api.proplist_destroy, "ca_proplist_destroy");
    lib.take(api.proplist_sets, "ca_proplist_sets");
  });
}

class CanberraOutput : public SoundOutput {
 public:
  explicit CanberraOutput(std::string applicationName)
      : m_applicationName(std::move(applicationName)) {}
  ~CanberraOutput() override {
    if (m_context != nullptr) m_ca->context_destroy(m_context);
  }

  void cancel() override {
    if (m_context != nullptr) m_ca->context_cancel(m_context, m_id);
  }

  Result play(AlarmSound sound, std::function<void()> finished) override {
    if (m_ca == nullptr) m_ca = canberraApi();
    if (m_ca == nullptr) return Result::Unavailable;
    if (m_context == nullptr) {
      if (m_ca->context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
        return Result::Unavailable;
      }
      m_ca->context_change_props(m_context, CA_PROP_APPLICATION_NAME, m_applicationName.c_str(),
                                 nullptr);
    }
    if (!m_open) {
      if (m_ca->context_open(m_context) != CA_SUCCESS) return Result::Unavailable;
      m_open = true;
    }
    ca_proplist* props = nullptr;
    if (m_ca->proplist_create(&props) != CA_SUCCESS) return Result::Failed;
    m_ca->proplist_sets(props, CA_PROP_EVENT_ID,
                        sound == AlarmSound::CriticalStop ? "dialog-error" : "bell");
    // Each sound its own id, so a late finish of one is never taken for the next.
    {
      std::lock_guard lock(m_mutex);
      ++m_id;
      m_finished = std::move(finished);
    }
    const int r =
        m_ca->context_play_full(m_context, m_id, props, &CanberraOutput::onFinished, this);
    m_ca->proplist_destroy(props);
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
  // Called by libcanberra from a thread of its own when a sound has ended, been cancelled or
  // failed.
  static void onFinished(ca_context*, uint32_t id, int, void* self) {
    auto* out = static_cast<CanberraOutput*>(self);
    std::function<void()> finished;
    {
      std::lock_guard lock(out->m_mutex);
      if (id != out->m_id) return;
      finished = std::move(out->m_finished);
      out->m_finished = nullptr;
    }
    if (finished) finished();
  }

  std::string m_applicationName;
  const CanberraApi* m_ca = nullptr;
  ca_context* m_context = nullptr;
  bool m_open = false;
  bool m_played = false;
  std::mutex m_mutex;
  uint32_t m_id = 0;
  std::function<void()> m_finished;
};

}  // namespace

std::unique_ptr<SoundOutput> makeCanberraOutput(std::string applicationName) {
  return std::make_unique<CanberraOutput>(std::move(applicationName));
}

CanberraSounds::CanberraSounds(std::string applicationName)
    : m_worker(makeCanberraOutput(std::move(applicationName))) {}

void CanberraSounds::playCriticalStop() { m_worker.request(AlarmSound::CriticalStop); }

void CanberraSounds::beep() { m_worker.request(AlarmSound::Beep); }

void CanberraSounds::cancel() { m_worker.cancel(); }
