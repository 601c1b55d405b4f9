// The program's network part, lcdrx-network: a Qt plug-in of its own over Qt
// Network, loaded on the first port named by address, so that a program on a
// local port never loads Qt Network at all. It makes the lines to serial
// device servers' ports (NetworkLine).
#pragma once

#include "Line.h"

#include <QtPlugin>

class NetworkLines {
public:
    virtual ~NetworkLines() = default;
    // A new, closed line, owned by `owner`.
    virtual Line *MakeLine(QObject *owner) = 0;
};

#define LCDRX_NETWORK_LINES_IID "lcdrx.NetworkLines/2"
Q_DECLARE_INTERFACE(NetworkLines, LCDRX_NETWORK_LINES_IID)

// A new line from the network part, owned by `owner`; none when the part
// cannot be loaded, and *why says why.
Line *MakeNetworkLine(QObject *owner, QString *why);
