#pragma once

class Tabaut;
class Tdrjoy;
class Tgraf;
class Tkontrol;
class Tkalib;
class Ttgp;
class Tustan;

// The windows of the program, each set as soon as its object exists (before its creation
// handler runs). `ready` once all exist: no poll tick is handled before.
struct Windows {
  Ttgp* main = nullptr;
  Tustan* settings = nullptr;
  Tgraf* chart = nullptr;
  Tdrjoy* joyError = nullptr;
  Tabaut* about = nullptr;
  Tkalib* calibration = nullptr;  // the calibration assistant
  Tkontrol* sensors = nullptr;    // «Датчики и тревоги»
  bool ready = false;
};
