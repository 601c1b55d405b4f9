// How the sender has set the line up, and what the module, which reads only
// 9600 baud 8N1, makes of the bytes sent so.
#pragma once

#include <QByteArray>
#include <QString>

struct LineSettings {
    int Speed = 9600; // baud; 0 when the system names a speed we do not know
    int DataBits = 8;
    char Parity = 'N'; // N, E, O, M (mark) or S (space)
    int StopBits = 1;

    // 9600 baud, 8 data bits, no parity, 1 stop bit: what the module reads.
    bool IsModules() const;
    // "115200 7E1".
    QString Text() const;
};

// The bytes that the module's receiver, at 9600 8N1, assembles from `sent`
// sent back to back with `line`'s settings, from an idle line. A character
// whose stop bit it does not find is dropped, as the module's controller
// drops it.
QByteArray AsTheModuleReads(const QByteArray &sent, const LineSettings &line);
