#pragma once

// The two system sounds the alarms request.
enum class AlarmSound { CriticalStop, Beep };

// Where the alarms send their sounds.
class AlarmSounds {
 public:
  virtual ~AlarmSounds() = default;
  // Starts the critical-stop sound and returns at once; stops a sound still playing.
  virtual void playCriticalStop() = 0;
  // The default system beep; stops a sound still playing.
  virtual void beep() = 0;
  // Stops the sound that is playing and drops those not yet started.
  virtual void cancel() = 0;
};
