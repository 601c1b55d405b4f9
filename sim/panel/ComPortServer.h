// The server's side of Telnet with the COM Port Control Option (RFC 2217), as
// a serial device server speaks it to its client: its offers when the client
// comes, its answers, the client's data with the Telnet layer taken off, and
// the line settings the client asked for.
#pragma once

#include "LineSettings.h"
#include "Telnet.h"

#include <QByteArray>
#include <QString>

#include <functional>

class ComPortServer {
public:
    ComPortServer() { Start(); }
    // For a new client: the line back at 9600 8N1, nothing agreed. What the
    // server offers first (DO COM-PORT-OPTION, WILL/DO BINARY and SGA).
    QByteArray Start();
    // Takes bytes from the client, in order, split anywhere, at nowMs (any
    // monotonic clock, for the flood bound). Each run of data goes to
    // `deliver` while Settings() are those it was sent with; gives what to
    // send back. Once Refusal() says why, takes no more.
    QByteArray Feed(const QByteArray &bytes, const std::function<void(const QByteArray &)> &deliver,
                    qint64 nowMs = 0);
    LineSettings Settings() const { return settings; }
    // Why the client is to be dropped; empty while it behaves.
    const QString &Refusal() const { return refusal; }

private:
    // A COM-PORT-OPTION command, answered; `flush` hands over the data before
    // it first when it changes the line.
    QByteArray OnCommand(const QByteArray &sub, const std::function<void()> &flush);
    QByteArray OnLineSetting(unsigned char code, const QByteArray &value,
                             const std::function<void()> &flush);
    QByteArray OnControl(unsigned char value);

    LineSettings settings;
    TelnetReader telnet;
    TelnetOptions options{TelnetOptions::Server};
    TelnetFloodGate gate;
    QString refusal;
    bool afterCr = false;
    // SET-CONTROL's states, as the values that set them.
    unsigned char flow = Telnet::Control::kFlowNone;
    unsigned char inboundFlow = Telnet::Control::kInboundFlowNone;
    unsigned char breakState = Telnet::Control::kBreakOff;
    unsigned char dtr = Telnet::Control::kDtrOn;
    unsigned char rts = Telnet::Control::kRtsOn;
};
