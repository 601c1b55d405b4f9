// What the system tells about a serial device and the programs that use it,
// and the one-line reasons that PortLock gives when it refuses one. Each
// reason says what the system reports and what to do about it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

namespace portlock {

// Names as the system has them, byte for byte.
QByteArray Native(const QString &name);
QString SystemReason(int error);
QString AccountName(uid_t uid);

// "picocom (PID 1234)", or the bare PID when the system keeps its name from us.
QString ProgramName(pid_t pid);
bool ProcessLives(pid_t pid);

// A program other than this one that has the device open.
struct DeviceUser {
    pid_t pid = 0;
    // It also holds the other end of this pseudo-terminal: it made it (a
    // virtual display, a terminal emulator, a program that called openpty).
    bool madeIt = false;
};
// Every such program, as far as /proc shows them to us (as root: all of them).
QList<DeviceUser> OpenedBy(const QString &device);

enum class Sight { Open, NotOpen, Unseen };
// Whether process `pid` has `device` open: Unseen when the system does not
// let this user look (another user's process).
Sight HasOpen(pid_t pid, const QString &device);
// The terminals that process `pid` has open, as far as we may look.
QStringList TerminalsOf(pid_t pid);

// The processes other than this one with a flock on the file, from /proc/locks.
QList<pid_t> FlockedBy(const struct stat &file);

// The device the name of a lock file stands for below /dev, as programs
// name theirs (LCK..pts_2: /dev/pts/2), if there is such a device.
QString DeviceOfLockName(const QString &lockFileName);

// The reasons.
QString NotSerial(const char *what);
// Why a terminal's end cannot be a program's port (a console, the pseudo-
// terminal multiplexer, a master side), or nullptr if it can.
const char *NotALineEnd(const struct stat &file);
QString HeldBy(const QList<DeviceUser> &users);
QString HeldBy(pid_t pid);
QString HeldByFlock(const QList<pid_t> &holders);
QString LeftExclusive(const QString &device);
QString NoPermission(const QString &device, const struct stat &file);
// What a thing in the lock folder that is no regular file is, and whose:
// "a symbolic link to /root/secret, of user mallory".
QString NoLockButWhat(const QString &path, const struct stat &entry);

} // namespace portlock
