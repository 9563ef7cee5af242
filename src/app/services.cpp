#include "app/services.h"

#include "base/guard.h"
#include "recording/recorder.h"
#include "ui/windows/mainwindow.h"

void attachRecorder(Recorder& recorder, Ttgp& main) {
  recorder.attach(main.cycle(), main);
  // A recording started before the windows may be under way already.
  main.caption().setRecording(recorder.recording());
  main.caption().setRecordingPaused(recorder.paused());
  QObject::connect(&recorder, &Recorder::recordingChanged, &main, [&main](bool recording) {
    guarded([&] { main.caption().setRecording(recording); });
  });
  QObject::connect(&recorder, &Recorder::pausedChanged, &main, [&main](bool paused) {
    guarded([&] { main.caption().setRecordingPaused(paused); });
  });
  QObject::connect(&main, &QObject::destroyed, &recorder, [&recorder] { recorder.detach(); });
}
