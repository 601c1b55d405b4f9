// The simulator's window system, started so that a desktop that cannot be
// reached ends the program with one line instead of Qt's abort.
#pragma once

#include <QApplication>

#include <memory>

// The widgets application; when Qt cannot reach the desktop named in the
// environment (a dead X server, a broken Wayland socket), says so on standard
// error, prefixed "lcdrx-sim: ", and ends the process with status 2.
std::unique_ptr<QApplication> StartDesktop(int &argc, char **argv);
