#include "measurement/settings.h"

CfgRecord Tcfg;
double tx = 0, ty = 0, tz = 0;

const std::string& channelName(const CfgRecord& cfg, int channel) {
  return channel == 0 ? cfg.name_x : channel == 1 ? cfg.name_y : cfg.name_z;
}

int32_t channelKind(const CfgRecord& cfg, int channel) {
  return channel == 0 ? cfg.x_fun : channel == 1 ? cfg.y_fun : cfg.z_fun;
}

std::array<double, 4> channelCoefficients(const CfgRecord& cfg, int channel) {
  switch (channel) {
    case 0:
      return {cfg.ax, cfg.bx, cfg.cx, cfg.dx};
    case 1:
      return {cfg.ay, cfg.by, cfg.cy, cfg.dy};
    default:
      return {cfg.az, cfg.bz, cfg.cz, cfg.dz};
  }
}
