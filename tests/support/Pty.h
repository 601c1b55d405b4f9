// A pseudo-terminal pair standing in for the display: the program opens the
// terminal side as its port, the test holds the other end.
#pragma once

#include <QByteArray>
#include <QString>

#include <termios.h>

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // The device the program opens.
    QString Path() const { return path; }
    // Bytes that arrived at the display's end within the time; stops early
    // once `expected` bytes are in, and otherwise after `quietMs` of silence.
    QByteArray Read(int timeoutMs = 1000, int expected = -1, int quietMs = 100);
    // Writes as much as fits without blocking; returns how much did.
    qint64 Write(const QByteArray &bytes);
    // The line settings as the terminal side has them now.
    termios Settings() const;
    // The terminal forgets that a program opened it exclusively, as a real port
    // does at its last close; a pseudo-terminal keeps that while its other end
    // lives.
    void ResetExclusive();
    // Whether a program's exclusive flag is set on the terminal.
    bool Exclusive() const;
    // Only the display's end stays, as a virtual display that keeps no more
    // holds it: this test is then no program that has the device open.
    // Exclusive() and ResetExclusive() need the terminal side.
    void CloseTerminalSide();
    // The display's end goes away, as a pulled adapter does.
    void CloseDisplayEnd();
    int DisplayFd() const { return master; }

private:
    int master = -1;
    // Kept open so that the display's end never sees a hang-up; it makes this
    // test a program that has the device open, as one that made it.
    int terminal = -1;
    QString path;
};

// Whether the terminal side is set to the display's speed: a sign that a
// program opened it and set it up.
bool AtLineSpeed(const Pty &pty);
// Whether the exclusive flag is set on any terminal device: it refuses this
// user's open, or, for root, who is let past it, the terminal says so.
bool ExclusiveFlag(const QString &device);
// A device below /dev as a lock file's name has it: pts_7 for /dev/pts/7, so
// that a link of that name shares the device's lock file.
QString LockNameOf(const QString &device);
// The serial library's lock file for a device below /dev, named after its
// path there ('/' as '_') in the system's lock folder.
QString LockFileOf(const QString &device);
// A file name of this test process's own, for a link that the program is given
// as its device: it writes a lock under that name (LCK..NAME), and a suite
// running beside this one, another user's too, names its links alike.
QString OwnName(const QString &base);
