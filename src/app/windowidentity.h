#pragma once

#include <QIcon>

// The icon every window of the program carries (_NET_WM_ICON on X11), in the sizes window lists
// and docks take from a window; built into the program, so that it needs neither the icon theme
// nor an image plugin.
QIcon programIcon();
