#pragma once

#include <functional>
#include <memory>
#include <string>

struct CommandLine;
class MqttPublisher;
class Recorder;
class Ttgp;

// The recorder on the main window, as the program wires it: it records the window's poll cycle
// with the names of its settings and says its messages through the window, whose caption says
// "запись" while it records; once the window goes, the recorder keeps what it says.
void attachRecorder(Recorder& recorder, Ttgp& main);

// The MQTT publisher of --mqtt on the main window: its poll cycle's ticks and settings, the
// caption's "MQTT: нет связи" while the broker cannot be reached, and `say` (from the windows'
// thread, without waiting) for standard error's lines. Its station is the instrument's name, else
// the host name. Started at once; nullptr, with the reason in `failure`, when its thread cannot
// run. The caller owns it and ends it before the window goes (its exit waits for "offline" to
// leave); the cycle's listeners only follow it while it lives.
std::shared_ptr<MqttPublisher> startPublisher(const CommandLine& options, Ttgp& main,
                                              std::function<void(const std::string&)> say,
                                              std::string* failure);
