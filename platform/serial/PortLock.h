// Exclusive use of a serial device on Unix, whatever convention another
// program follows: a lock file in the system's lock folder (Qt's form or the
// classic UUCP one, an ASCII PID), flock() on the device, and the terminal's
// exclusive flag. Each of them binds root too.
#pragma once

#include <QString>
#include <QStringList>

class PortLock {
public:
    PortLock() = default;
    ~PortLock() { Release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Takes `device` (a resolved path) for this process before the serial
    // library opens it: refused while another program holds it by any of the
    // conventions above, or when it cannot be a serial port at all; Why() then
    // says what the system reports and what to do about it. A lock file that
    // names a dead process, or is empty or unreadable and older than a minute,
    // is removed. On success the device is held by flock() until Release().
    bool Acquire(const QString &device);
    // Harmless when nothing is held. The kernel releases the flock of a
    // crashed program by itself.
    void Release();
    // Why the last Acquire failed, one clause with its remedy.
    QString Why() const { return why; }

    // The lock files that stand for `device` in the system's lock folders,
    // named as the serial library names its own: LCK.. and the path below
    // /dev with '/' as '_' (/dev/ttyUSB0: LCK..ttyUSB0, /dev/pts/3: LCK..pts_3).
    static QStringList LockFiles(const QString &device);

private:
    int fd = -1;
    QString device;
    QString why;
};
