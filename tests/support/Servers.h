// Serial device servers on 127.0.0.1 for the tests: Debian's ser2net with
// pseudo-terminals as its serial devices, and the ports it listens on.
#pragma once

#include "support/Processes.h"
#include "support/Pty.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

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
// For a scripted server's script: the RFC 2217 set-up as a device server does
// it, asking for the COM port option at the connection and writing `answers`
// once the five settings have come; true at the one call that wrote them.
bool AnswerTheSettingsOnce(QTcpSocket *peer, const QByteArray &seen, const QByteArray &answers);

// A device server on 127.0.0.1 on a thread of its own, for a client whose
// waits block the test's event loop, or that runs in another process while
// the test waits for it: it takes one connection and runs `script` on the
// blocking socket, then closes it (a reset, where the client's bytes lie
// unread there). `receiveBuffer` (unless 0) keeps the connection's receive
// buffer small, so that a server that stops reading stops a client soon.
class ThreadedServer {
public:
    using Script = std::function<void(int socket)>;
    explicit ThreadedServer(Script script, int receiveBuffer = 0);
    // Waits for the script to end; it must not wait without a bound.
    ~ThreadedServer();
    ThreadedServer(const ThreadedServer &) = delete;
    ThreadedServer &operator=(const ThreadedServer &) = delete;
    quint16 port = 0;
    // Set once a client has connected.
    std::atomic<bool> connected{false};

private:
    int listener = -1;
    std::thread thread;
};

// For a threaded server's script: up to `most` bytes of what the client sends
// within timeoutMs, less when it ends its output before.
QByteArray ReadFrom(int socket, qsizetype most, int timeoutMs);
// Everything up to the client's end of output, within timeoutMs; *ended says
// whether it came.
QByteArray ReadToEnd(int socket, int timeoutMs, bool *ended = nullptr);
// Writes all of `bytes`; false when the socket fails.
bool WriteTo(int socket, const QByteArray &bytes);
// The RFC 2217 set-up as a device server does it: asks for the COM port
// option, reads until the five settings have come and answers them with the
// display's 9600 8N1. False when they did not come within timeoutMs.
bool AnswerTheSetUp(int socket, int timeoutMs);
