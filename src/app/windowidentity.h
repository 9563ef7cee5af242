#pragma once

#include <QIcon>
#include <QString>
#include <filesystem>

// What docks, taskbars and window lists tell this program's windows by.
struct WindowIdentity {
  // The X11 class (both parts of WM_CLASS), and the application's name it is taken from (also
  // the name the accessibility bus gives the application).
  QString windowClass;
  // The desktop entry's id without ".desktop": Wayland's app id.
  QString desktopFileName;
};

// Without `config` the program's own: `title` and the menu entry the package installs. With it the
// instrument's, the same for both: "kalorix-" and the instrument's name in small Latin letters,
// digits and hyphens ("Печь 2" gives kalorix-pech-2), so that each instrument can have a launcher
// of its own. Russian letters are written in Latin ones, other letters and digits as "u" and
// their code in hexadecimal; a name with no letter or digit keeps the program's own.
WindowIdentity windowIdentity(const QString& title, const std::filesystem::path& config);

// Sets the instance part of WM_CLASS for `config` (RESOURCE_NAME, which Qt's X11 platform reads
// when it makes the first window); nothing where the program's own is kept. Changing the
// environment races any other thread that reads it: the entry calls this before the application
// object starts Qt's threads.
void nameWindowInstance(const std::filesystem::path& config);

// Applies the identity before any window is made: the application's name, the instance name
// (where the entry could not, Qt's own options having kept it from reading the command line),
// the desktop file name and the icon.
void setUpWindowIdentity(const QString& title, const std::filesystem::path& config);

// The icon every window of the program carries (_NET_WM_ICON on X11), in the sizes window lists
// and docks take from a window; built into the program, so that it needs neither the icon theme
// nor an image plugin.
QIcon programIcon();
