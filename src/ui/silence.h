#pragma once

#include "platform/sound.h"

// Stands between the alarms and the real sounds: while silenced, requests are dropped (the
// alarms go on colouring what is out of range) and the sound playing when it began is stopped.
// The next request after it ends is played again.
class SilencedSounds : public AlarmSounds {
 public:
  explicit SilencedSounds(AlarmSounds& sounds) : m_sounds(sounds) {}

  void setSilenced(bool silenced);
  bool silenced() const { return m_silenced; }

  void playCriticalStop() override;
  void beep() override;
  void cancel() override { m_sounds.cancel(); }

 private:
  AlarmSounds& m_sounds;
  bool m_silenced = false;
};
