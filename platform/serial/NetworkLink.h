// The connection to a serial device server as the serial layer uses it. It is
// made by the program's network part (the module lcdrx-network, over Qt
// Network), which is loaded on the first port named by address: a program
// on a local port never loads Qt Network at all.
#pragma once

#include "NetworkAddress.h"

#include <QByteArray>
#include <QString>

#include <functional>

class TNetworkLink {
public:
    virtual ~TNetworkLink() = default;
    // Starts to connect and returns at once; OnOpened or OnFailed follows from
    // the event loop, within timeoutMs.
    virtual void Open(const NetworkAddress &address, int timeoutMs) = 0;
    virtual bool IsOpen() const = 0;
    // Ends the connection at once; no handler is called after it.
    virtual void Close() = 0;
    // Writes in order and waits at most timeoutMs for every byte to leave; a
    // send that does not finish drops the connection (OnLost follows).
    virtual bool Send(const QByteArray &bytes, int timeoutMs) = 0;
    // Closes the link, calls none of its handlers again, and destroys it once
    // control is back in the event loop, so that it may be let go from inside
    // one of its own handlers.
    virtual void Dispose() = 0;

    std::function<void()> OnOpened;
    std::function<void(const QString &why)> OnFailed;
    // What the display sent, the Telnet layer removed.
    std::function<void(const QByteArray &bytes)> OnReceived;
    // Once, when the server goes away or a send gets stuck; closed by then.
    std::function<void(const QString &why)> OnLost;
};

// A new link from the network part, or none and `error` says why (the part
// is not installed beside the program).
struct TNetworkLinkMade {
    TNetworkLink *link = nullptr;
    QString error;
};
TNetworkLinkMade MakeNetworkLink();

// The function by which the network part makes a link.
using TMakeNetworkLink = TNetworkLink *();
inline constexpr const char *kMakeNetworkLink = "lcdrx_make_network_link";
