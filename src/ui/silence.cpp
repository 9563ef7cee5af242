#include "ui/silence.h"

void SilencedSounds::setSilenced(bool silenced) {
  if (silenced == m_silenced) return;
  m_silenced = silenced;
  if (silenced) m_sounds.cancel();
}

void SilencedSounds::playCriticalStop() {
  if (!m_silenced) m_sounds.playCriticalStop();
}

void SilencedSounds::beep() {
  if (!m_silenced) m_sounds.beep();
}
