// The network part of the program, a plug-in of its own so that only a port
// named by address loads Qt Network: it makes the network lines.
#include "NetworkLine.h"
#include "NetworkLines.h"

class NetworkPart : public QObject, public NetworkLines {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "lcdrx.NetworkLines/2")
    Q_INTERFACES(NetworkLines)

public:
    Line *MakeLine(QObject *owner) override { return new NetworkLine(owner); }
};

#include "NetworkModule.moc"
