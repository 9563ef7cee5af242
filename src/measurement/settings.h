#pragma once

#include <array>
#include <cstdint>
#include <string>

// Every value that steers the program. Fields carry the names of their cfg.ini keys.
// Before cfg.ini is read every number is 0, every switch false and every text empty.
struct CfgRecord {
  int32_t zader = 0;     // poll interval, ms
  int32_t zader_fx = 0;  // chart interval, ms
  std::string name_x, name_y, name_z;
  int32_t x_fun = 0, y_fun = 0, z_fun = 0;  // formula kind 0..2; anything else: not converted
  double ax = 0, bx = 0, cx = 0, dx = 0;
  double ay = 0, by = 0, cy = 0, dy = 0;
  double az = 0, bz = 0, cz = 0, dz = 0;
  bool xw = false, yw = false, zw = false;  // limit alarm switched on
  double xw1 = 0, yw1 = 0, zw1 = 0;         // lower limits
  double xw2 = 0, yw2 = 0, zw2 = 0;         // upper limits
  bool xgr = false, ygr = false, zgr = false;  // series drawn on the chart
};

// The one settings record of the program.
extern CfgRecord Tcfg;

// Channel 0..2's (X, Y, Z) name, formula kind and coefficients a..d in `cfg`.
const std::string& channelName(const CfgRecord& cfg, int channel);
int32_t channelKind(const CfgRecord& cfg, int channel);
std::array<double, 4> channelCoefficients(const CfgRecord& cfg, int channel);

// Current temperatures of channels X, Y, Z; written only by the poll tick.
extern double tx, ty, tz;
