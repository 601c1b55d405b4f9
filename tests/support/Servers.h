// Serial device servers on 127.0.0.1 for the tests: Debian's ser2net with
// pseudo-terminals as its serial devices, and the ports it listens on.
#pragma once

#include "support/Processes.h"
#include "support/Pty.h"

#include <QTemporaryDir>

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
