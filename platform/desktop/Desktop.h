// Starting Qt for a program with windows, shared by lcdrx and lcdrx-sim: one
// clear line instead of Qt's abort where no desktop can be reached.
#pragma once

#include <QApplication>
#include <QString>

#include <memory>

// False on Linux and the like when neither DISPLAY nor WAYLAND_DISPLAY is set
// and no Qt platform is named (QT_QPA_PLATFORM, -platform); Windows always has
// its desktop. Each program says in its own words what to do then.
bool DesktopNamed(int argc, char **argv);

// Makes the application object. A desktop that is named but cannot be
// reached (a dead X server, a broken Wayland socket) ends the process with one
// line, "PROGRAM: no graphical desktop can be reached (DISPLAY=...): the
// platform's reason" and `hint` after it, and the exit status `status`: Qt
// allows no way back from there. Qt's other messages while starting are
// passed on once the application runs.
std::unique_ptr<QApplication> StartDesktop(int &argc, char **argv, const QString &program,
                                           const QString &hint, int status);
