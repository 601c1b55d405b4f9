// The display as the program speaks to it, whoever drives it (the window or a
// script): its two commands, its line, and the lamp pictures that stand for a
// link's state.
#pragma once

#include "CommPortDriver.h"

#include <QString>

// The display takes its commands in the same bytes as its text (which
// TextToAnsi keeps free of them).
inline constexpr unsigned char kClearCommand = 0x00;
inline constexpr unsigned char kBacklightCommand = 0x01;

// The display's line on a link before it opens: 9600 baud, 8 data bits, no
// parity, 1 stop bit, no flow control, DTR off.
void SetDisplayLine(TCommPortDriver &driver);

// A lamp picture ("green.bmp", "red.bmp"): from the current folder; when it is
// not there, from the installed data folder as seen from the program's own (on
// Windows the program's own folder, where the zip and the installer put them).
// Found nowhere, the bare name, so that the picture error names the file that
// is missing.
QString LampFile(const QString &name);
