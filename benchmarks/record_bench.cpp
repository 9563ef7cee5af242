// Recording benchmark: the real windows (offscreen unless a platform is given) with an SDL
// virtual joystick whose axes move on every tick, polled every 1 ms, in turns without recording
// and recording into a file. Reports ticks per second and the process CPU time per second of
// wall time of each turn, the writer's syncs (how many, how far apart), and the file's bytes per
// row and growth per hour at 1, 100 and 1000 ms.
//
//   record_bench [--seconds S] [--rounds N] [--file PATH]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/services.h"
#include "app/windowset.h"
#include "bench_support.h"
#include "measurement/csvrows.h"
#include "measurement/tick.h"
#include "platform/sdl_joystick.h"
#include "platform/separator.h"
#include "recording/recorder.h"
#include "recording/recordwriter.h"
#include "ui/dialogs/errorreport.h"
#include "ui/dialogs/message.h"
#include "ui/support/design.h"
#include "ui/support/ktimer.h"
#include "ui/support/title.h"
#include "ui/windows/mainwindow.h"

int main(int argc, char** argv) {
  double seconds = 5;
  int rounds = 3;
  std::filesystem::path file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (arg == "--file") file = argv[i + 1];
  }
  chooseBenchPlatform();
  QApplication app(argc, argv);
  setUpLikeTheProgram();

  VirtualStick stick;
  if (!stick.plug()) return 1;

  const std::filesystem::path dir = benchFolder("kalorix-record-bench");
  const std::filesystem::path cfg = dir / "cfg.ini";
  writeCfg(cfg, 1, 100, true);
  if (file.empty()) file = dir / "recording.csv";
  std::filesystem::remove(file);

  SdlJoystick sdl;
  MovingJoystick joystick(sdl, stick);
  RecordingSounds sounds = silentSounds();
  auto* windows = new WindowSet(joystick, sounds, cfg);
  windows->makeOthers();
  Ttgp* tgp = windows->windows().main;
  tgp->show();
  tgp->Button1Click();  // the chart window open and drawing, as in app_bench
  auto* recorder = new Recorder(decimalSeparator);
  attachRecorder(*recorder, *tgp);
  // When the writer hands the file's data to the disk, by round.
  std::mutex syncMutex;
  std::vector<std::vector<std::chrono::steady_clock::time_point>> syncs;
  std::vector<std::chrono::steady_clock::time_point> stops;
  setRecordWriterHook([&](RecordWriterStep step) {
    if (step != RecordWriterStep::Sync) return;
    const std::lock_guard<std::mutex> lock(syncMutex);
    if (!syncs.empty()) syncs.back().push_back(std::chrono::steady_clock::now());
  });

  long ticks = 0;
  long allTicks = 0;
  QObject::connect(tgp->Timer1, &KTimer::timeout, tgp, [&] {
    ++ticks;
    ++allTicks;
  });

  const auto measure = [&] {
    runFor(std::min(1.0, seconds / 5));  // settle
    ticks = 0;
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    runFor(seconds);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return Turn{ticks / wall, 100.0 * (cpuSeconds() - cpu0) / wall};
  };

  std::printf("%6s %12s %10s %10s\n", "round", "recording", "ticks/s", "CPU %");
  std::vector<double> offTicks, onTicks, offCpu, onCpu;
  long recordedTicks = 0;
  for (int r = 1; r <= rounds; ++r) {
    const Turn off = measure();
    std::printf("%6d %12s %10.1f %10.2f\n", r, "off", off.ticksPerSecond, off.cpuPercent);
    offTicks.push_back(off.ticksPerSecond);
    offCpu.push_back(off.cpuPercent);

    const long before = allTicks;
    {
      const std::lock_guard<std::mutex> lock(syncMutex);
      syncs.emplace_back();
    }
    if (!recorder->start(QString::fromStdString(file.string()))) return 1;
    const Turn on = measure();
    stops.push_back(std::chrono::steady_clock::now());
    recorder->stop();
    recordedTicks += allTicks - before;  // the settling ticks are recorded as well
    // The stop's own sync, before the next round.
    while (recorder->busy()) runFor(0.01);
    std::printf("%6d %12s %10.1f %10.2f\n", r, "on", on.ticksPerSecond, on.cpuPercent);
    std::fflush(stdout);
    onTicks.push_back(on.ticksPerSecond);
    onCpu.push_back(on.cpuPercent);
  }
  std::printf("median: off %.1f ticks/s %.2f %% CPU, on %.1f ticks/s %.2f %% CPU (%+.2f)\n",
              median(offTicks), median(offCpu), median(onTicks), median(onCpu),
              median(onCpu) - median(offCpu));

  delete recorder;
  setRecordWriterHook(nullptr);
  {
    // Between two syncs of a round; the last of each round is the stop's.
    size_t count = 0, atStops = 0;
    double shortest = 1e9, longest = 0;
    for (size_t r = 0; r < syncs.size(); ++r) {
      const auto& round = syncs[r];
      count += round.size();
      if (!round.empty() && round.back() >= stops[r]) ++atStops;
      for (size_t i = 1; i + 1 < round.size(); ++i) {
        const double d = std::chrono::duration<double>(round[i] - round[i - 1]).count();
        shortest = std::min(shortest, d);
        longest = std::max(longest, d);
      }
    }
    std::printf(
        "syncs while recording: %zu in %zu rounds, %.3f to %.3f s apart, at %zu of the "
        "stops\n",
        count, syncs.size(), longest > 0 ? shortest : 0, longest, atStops);
  }
  // Rows only: the byte-order mark and the header of each round left out.
  long rows = 0;
  double rowBytes = 0;
  {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("время") != std::string::npos) continue;
      ++rows;
      rowBytes += static_cast<double>(line.size() + 1);
    }
  }
  const double perRow = rows > 0 ? rowBytes / static_cast<double>(rows) : 0;
  std::printf("rows %ld (ticks while recording %ld), %.1f bytes per row\n", rows, recordedTicks,
              perRow);
  for (int ms : {1, 100, 1000})
    std::printf("growth at %4d ms: %.1f MB per hour\n", ms, perRow * 3600.0 * 1000.0 / ms / 1e6);

  // The writer's own work, free of the noise of the whole program: formatting rows of moving
  // readings.
  {
    RecordingRows rowsOut(decimalSeparator(), std::chrono::steady_clock::now());
    TickRecord tick;
    std::string text;
    const int n = 1'000'000;
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < n; ++i) {
      tick.time = std::chrono::system_clock::now();
      tick.steady = std::chrono::steady_clock::now();
      tick.joy = {static_cast<uint32_t>(i % 65536), static_cast<uint32_t>(i * 7 % 65536), 0, 1};
      tick.t = {tick.joy.wXpos * 0.00152590218966964, tick.joy.wYpos * 0.00152590218966964, 0.5};
      text.clear();
      rowsOut.appendRow(tick, text);
    }
    const double perRowNs = (cpuSeconds() - cpu0) / n * 1e9;
    std::printf("formatting: %.0f ns per row, %.3f %% of a core at 1000 rows per second\n",
                perRowNs, perRowNs * 1000 / 1e9 * 100);
  }

  delete windows;
  std::filesystem::remove_all(dir);
  return 0;
}
