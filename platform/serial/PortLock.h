// Exclusive use of a serial device on Unix, whatever convention another
// program follows: a lock file in the system's lock folder (Qt's form, the
// classic UUCP ones: an ASCII PID or a binary int) under any name that
// reaches the device, flock() on the device, and the terminal's exclusive
// flag. The lock files and the flock bind root too; the kernel lets root past
// the exclusive flag, which is then checked here. The device is opened here,
// and its descriptor is the line's.
#pragma once

#include <QString>
#include <QStringList>

class PortLock {
public:
    PortLock() = default;
    ~PortLock() { Release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Opens `device` (a resolved path) and takes it for this process: refused
    // while another program holds it by any of the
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
    // device at all: root). The device is opened without following a last
    // symbolic link and without becoming the controlling terminal, and is
    // then checked to be the very device that was looked at. On success it is
    // held by flock(), the terminal's exclusive flag and lock files under
    // `named` and the real name (this one in Qt's form, as a program of the
    // serial library looks for it) until Release().
    bool Acquire(const QString &device, const QString &named = {});
    // Closes the device, then removes the lock files. Harmless when nothing is
    // held. The kernel releases the flock of a crashed program by itself; its
    // lock files are then told by their PID.
    void Release();
    // The held device, open for reading and writing, not blocking; -1 when
    // nothing is held.
    int Descriptor() const { return fd; }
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
