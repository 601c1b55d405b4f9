// Serial device servers on 127.0.0.1 for the tests: Debian's ser2net with
// pseudo-terminals as its serial devices, and the ports it listens on.
#pragma once

#include "support/Processes.h"
#include "support/Pty.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A port that nothing listens on now: the system's choice for port 0.
quint16 FreePort();
// Whether something listens on 127.0.0.1:port, as the system's table says:
// asked without a connection, which a server would take for a client.
bool Listening(quint16 port);

// ser2net in the foreground with a configuration of its own: a telnet(rfc2217)
// accepter on a line set to another speed and framing than the display's, a
// raw one, and a plain Telnet one without RFC 2217.
struct Ser2net {
    Pty rfcLine, rawLine, telnetLine;
    quint16 rfcPort = FreePort(), rawPort = FreePort(), telnetPort = FreePort();
    QTemporaryDir dir;
    std::unique_ptr<Child> program;

    // Started, and listening on all three, within the time.
    bool Start();
    // Ends as a crash does: the connections drop without a word.
    void Kill();
};

class QTcpServer;

// A device server of the test's own on 127.0.0.1, in the test's process and
// event loop: it takes each connection and runs `script` with everything the
// client has sent on it so far, at the connection (nothing yet) and whenever
// more arrives. The script writes and closes through the socket as it likes.
struct ScriptedServer {
    using Script = std::function<void(QTcpSocket *peer, const QByteArray &seen)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    quint16 port = 0;
    // The last client's connection while it lasts, what it sent, and whether
    // it has closed its side.
    QPointer<QTcpSocket> peer;
    QByteArray seen;
    bool clientClosed = false;

private:
    std::unique_ptr<QTcpServer> server;
    Script script;
};

// RFC 2217 as a device server writes it: IAC SB COM-PORT-OPTION code value IAC SE.
QByteArray ComPortBytes(unsigned char code, const QByteArray &value);
// The answers of a server that keeps the line at these settings, to the five
// that lcdrx sends (speed, data bits, parity, stop bits, flow control).
QByteArray ComPortAnswers(quint32 baud, unsigned char dataBits, unsigned char parity,
                          unsigned char stopBits, unsigned char control);
// Whether the client has sent its five settings yet.
bool SentTheSettings(const QByteArray &seen);
