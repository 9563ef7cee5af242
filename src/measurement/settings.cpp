#include "measurement/settings.h"

CfgRecord Tcfg;
double tx = 0, ty = 0, tz = 0;
