#include "ui/windows.h"

#include <utility>

#include "ui/app.h"
#include "ui/framecap.h"
#include "ui/grafics.h"
#include "ui/nastr.h"
#include "ui/oprog.h"
#include "ui/pokaz.h"
#include "ui/warning.h"

namespace {

JoystickDriver* s_joystick = nullptr;
AlarmSounds* s_sounds = nullptr;
std::filesystem::path s_cfgFile;
bool s_ready = false;

}  // namespace

void createWindows(JoystickDriver& joystick, AlarmSounds& sounds, std::filesystem::path cfgFile) {
  s_joystick = &joystick;
  s_sounds = &sounds;
  s_cfgFile = std::move(cfgFile);
  s_ready = false;

  // Each constructor sets the window's reference before its creation handler runs. The order
  // matters: the settings window copies what reading cfg.ini has loaded.
  auto* main = new Ttgp();
  guarded([main] { main->FormCreate(); });
  auto* settings = new Tustan();
  settings->setAttribute(Qt::WA_QuitOnClose, false);
  guarded([settings] { settings->FormCreate(); });
  auto* chart = new Tgraf();
  chart->setAttribute(Qt::WA_QuitOnClose, false);
  guarded([chart] { chart->FormCreate(); });
  auto* error = new Tdrjoy();
  error->setAttribute(Qt::WA_QuitOnClose, false);
  guarded([error] { error->FormCreate(); });
  auto* about = new Tabaut();
  about->setAttribute(Qt::WA_QuitOnClose, false);
  guarded([about] { about->FormCreate(); });
  // The windows a fast poll or chart redraws on every tick draw at most one frame per 16 ms.
  for (QWidget* w :
       {static_cast<QWidget*>(main), static_cast<QWidget*>(settings), static_cast<QWidget*>(chart)})
    capPaintRate(w);
  s_ready = true;
  main->runHeldTick();
}

void destroyWindows() {
  s_ready = false;
  delete abaut;
  abaut = nullptr;
  delete drjoy;
  drjoy = nullptr;
  delete graf;
  graf = nullptr;
  delete ustan;
  ustan = nullptr;
  delete tgp;
  tgp = nullptr;
}

bool windowsReady() { return s_ready; }

std::filesystem::path cfgFile() { return s_cfgFile; }

JoystickDriver& joystick() { return *s_joystick; }

AlarmSounds& sounds() { return *s_sounds; }
