#pragma once

#include <filesystem>

class JoystickDriver;
class AlarmSounds;

// Creates the five windows in the order Ttgp, Tustan, Tgraf, Tdrjoy, Tabaut, each followed by its
// creation handler (a failing handler is reported and start-up goes on), all hidden. The driver
// and sounds must outlive the windows; `cfgFile` is the cfg.ini read now and saved by Apply.
void createWindows(JoystickDriver& joystick, AlarmSounds& sounds, std::filesystem::path cfgFile);
// Destroys the windows in the reverse order and clears their references.
void destroyWindows();

// True once all five windows exist: no poll tick is handled before.
bool windowsReady();

// The cfg.ini in use: beside the executable in the program, a temporary one in tests.
std::filesystem::path cfgFile();
// The joystick driver and the sounds the poll tick uses.
JoystickDriver& joystick();
AlarmSounds& sounds();
