// The server's side of Telnet with the COM Port Control Option (RFC 2217), as
// a serial device server speaks it to its client: its offers when the client
// comes, its answers, the client's data with the Telnet layer taken off, and
// the line settings the client asked for.
#pragma once

#include "LineSettings.h"
#include "Telnet.h"

#include <QByteArray>

#include <functional>

class ComPortServer {
public:
    ComPortServer() { Start(); }
    // For a new client: the line back at 9600 8N1, nothing agreed. What the
    // server offers first (DO COM-PORT-OPTION, WILL/DO BINARY and SGA).
    QByteArray Start();
    // Takes bytes from the client, in order, split anywhere. Each run of data
    // goes to `deliver` while Settings() are those it was sent with; gives
    // what to send back.
    QByteArray Feed(const QByteArray &bytes,
                    const std::function<void(const QByteArray &)> &deliver);
    LineSettings Settings() const { return settings; }

private:
    enum Agreement : unsigned char { Off, Asked, On };

    void OnOption(unsigned char verb, unsigned char option, QByteArray &reply);
    // A COM-PORT-OPTION command; `flush` hands over the data before it first.
    void OnCommand(const QByteArray &sub, QByteArray &reply, const std::function<void()> &flush);

    LineSettings settings;
    TelnetReader telnet;
    bool afterCr = false;
    // SET-CONTROL's states, as the values that set them.
    unsigned char flow = 1, inboundFlow = 14, breakState = 6, dtr = 8, rts = 11;
    Agreement ours[256] = {};   // WILL / WONT
    Agreement theirs[256] = {}; // the client's, DO / DONT
};
