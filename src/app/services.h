#pragma once

class Recorder;
class Ttgp;

// The recorder on the main window, as the program wires it: it records the window's poll cycle
// with the names of its settings and says its messages through the window, whose caption says
// "запись" while it records; once the window goes, the recorder keeps what it says.
void attachRecorder(Recorder& recorder, Ttgp& main);
