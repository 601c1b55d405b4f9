// A Wine prefix of the test's own, with COM ports mapped to pseudo-terminals,
// for the Windows release as a Windows user starts it.
#pragma once

#include "support/Processes.h"
#include "support/Pty.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class WinePrefix {
public:
    // Made anew (wineboot) for the display that DISPLAY names now.
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    bool Ready() const { return ready; }
    // What Wine runs with: this prefix, no debugging chatter, no offer to
    // install Mono or Gecko.
    QProcessEnvironment Environment() const;
    // COM1 ... mapped to a Unix device; takes effect at Restart().
    bool MapPort(const QString &port, const QString &device);
    // Stops the prefix's server and starts the prefix again, as Wine needs
    // for a new port mapping.
    bool Restart();
    // Runs a Wine program (wine reg ..., wine start ...) to its end; its exit
    // status, or -1 if it did not end within the time.
    int Run(const QStringList &arguments, int timeoutMs, const QString &workingDir = {},
            QByteArray *output = nullptr);
    // Every key of the registry that names `word` (in any case), read from
    // the prefix's hives (system.reg, user.reg) once its server has ended and
    // written them; the next Wine program starts it again.
    QStringList KeysNaming(const QString &word);
    // The Unix path of C:\...
    QString DriveC() const { return dir.path() + QStringLiteral("/prefix/drive_c"); }

private:
    QTemporaryDir dir;
    bool ready = false;
};

// A Command Prompt on a terminal of its own (Wine's console on a
// pseudo-terminal), typed in as a user types: it waits for a console program
// and goes on at once after one with windows.
class WineConsole {
public:
    WineConsole(const WinePrefix &wine, const QString &folder);
    // Its prompt came.
    bool Ready() const { return ready; }
    // Types `line` and Enter, and gives what the console showed from there to
    // the next prompt (nothing if none came within the time), without the
    // terminal's control sequences and without spaces (the console draws a
    // space as a move of the cursor).
    QByteArray Type(const QByteArray &line, int timeoutMs = 60000);
    // Types `line` and Enter, for a program that reads them, without waiting.
    void Press(const QByteArray &line) { terminal.Write(line + '\r'); }

private:
    QByteArray Screen();
    Pty terminal;
    std::unique_ptr<Child> shell;
    QByteArray raw;
    bool ready = false;
};
