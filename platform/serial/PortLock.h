// Exclusive use of a serial device on Unix, whatever convention another
// program follows: a lock file in the system's lock folder (Qt's form, the
// classic UUCP ones: an ASCII PID or a binary int) under any name that
// reaches the device, flock() on the device, and the terminal's exclusive
// flag. The lock files and the flock bind root too; the kernel lets root past
// the exclusive flag, which is then checked here.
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
    // conventions above, or when it cannot be a serial port at all; LastError()
    // then says what the system reports and what to do about it. `named` is
    // the name the user gave (absolute, links not followed); lock files under
    // it, the real name and the /dev/serial names of the device all count.
    //
    // The lock folder is open to every user, so a lock file is believed only
    // as far as the system confirms it: it is never followed nor opened
    // unless it is a regular file, and one that is not (a link, a folder, a
    // pipe, a device) is reported and left alone. A lock that names a process
    // holds while that process lives and has the device open, or while the
    // lock is new (a program writes it just before it opens), or when the
    // system does not let this user see what that process has open (another
    // user's process). One that names a dead process, or a live one that has
    // not the device open, is taken over; one that names none (empty, no PID)
    // only once it is older than a minute and no program has the device
    // open. A program that has the terminal side open holds the device, even
    // if it made the pseudo-terminal itself; an exclusive flag that no
    // program holds is cleared (where the system lets this user open the
    // device at all: root). On success the device is held by flock() and by
    // lock files under `named` (the serial library writes the one of the real
    // name) until Release().
    bool Acquire(const QString &device, const QString &named = {});
    // Harmless when nothing is held. The kernel releases the flock of a
    // crashed program by itself; its lock files are then told by their PID.
    void Release();
    // Why the last Acquire failed, one clause with its remedy.
    QString LastError() const { return why; }
    // What the last Acquire has to tell, one clause each: what it took over
    // from a live program that was no holder, a lock folder it cannot write;
    // usually empty.
    QStringList TakenOver() const { return notes; }

    // The lock files that stand for the device name `device` in the system's
    // lock folders, named as the serial library and minicom name theirs: LCK..
    // and the path below /dev with '/' as '_' (/dev/ttyUSB0: LCK..ttyUSB0,
    // /dev/pts/3: LCK..pts_3), or the last part of a name elsewhere
    // (/tmp/ttyACM0: LCK..ttyACM0).
    static QStringList LockFiles(const QString &device);

    // For tests only: lock files go to and are looked for in `folder` alone
    // from now on (empty: the system's folders again), so that a test's locks
    // never reach the system's lock folder.
    static void UseLockFolderForTests(const QString &folder);

private:
    int fd = -1;
    QString device;
    QString why;
    QStringList written;
    QStringList notes;
};
