// Whether the program has a desktop to show its window on, as far as can be
// told before Qt is asked.
#pragma once

// False on Linux and the like when neither DISPLAY nor WAYLAND_DISPLAY is set
// and no Qt platform is named (QT_QPA_PLATFORM, -platform); Windows always has
// its desktop.
bool DesktopNamed(int argc, char **argv);
