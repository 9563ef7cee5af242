#include "app/services.h"

#include "recording/recorder.h"
#include "report/guard.h"
#include "ui/windows/mainwindow.h"

void attachRecorder(Recorder& recorder, Ttgp& main) {
  recorder.attach(main.cycle(), main);
  // A recording started before the windows may be under way already.
  main.caption().setRecording(recorder.recording());
  QObject::connect(&recorder, &Recorder::recordingChanged, &main, [&main](bool recording) {
    guarded([&] { main.caption().setRecording(recording); });
  });
  QObject::connect(&main, &QObject::destroyed, &recorder, [&recorder] { recorder.detach(); });
}
