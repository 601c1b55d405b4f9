// The program's two ports, COM1 and COM2: their numbers and their names, the
// one table that the window, the messages and the virtual display read.
#pragma once

#include <QString>

enum TComPortNumber { pnCOM1, pnCOM2 };

inline constexpr TComPortNumber kPortNumbers[] = {pnCOM1, pnCOM2};

// "COM1", "COM2".
inline QString PortName(TComPortNumber number) {
    return number == pnCOM1 ? QStringLiteral("COM1") : QStringLiteral("COM2");
}
