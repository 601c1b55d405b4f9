// The window is a module of its own (lcdrx-window), loaded only when a window
// is wanted: script mode, --help and --version start on Qt Core alone, without
// Qt's graphical libraries.
#pragma once

#include "CommPortDriver.h"

// Shows the window on the ports `devices` names until it is closed, and
// returns the program's exit status. The program hears the ending signals
// from its first line on, before the module is loaded; `heardBefore` tells
// the module which came in the meantime, once the module hears them itself.
// Where the module cannot be loaded, says why on standard error and returns 1.
int RunWindow(int &argc, char **argv, const TPortDevices &devices);

// What the module exports, by that name.
using THeardBefore = int();
using TRunWindow = int(int &argc, char **argv, const TPortDevices &devices,
                       THeardBefore *heardBefore);
inline constexpr const char *kRunWindow = "lcdrx_run_window";
