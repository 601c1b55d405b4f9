#include "DeviceNames.h"
#include "LockFile.h"
#include "PortLock.h"
#include "PortLockDiagnosis.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace portlock;

namespace {
// An empty or unreadable lock file this young may be one that its program is
// still writing.
constexpr qint64 kUnfinishedLockSeconds = 60;
// A program writes its lock just before it opens the device: a lock this
// young is honoured although its process has not opened the device yet.
constexpr qint64 kNewLockSeconds = 10;
// A lock file's time may lie this far ahead of the clock and still count as
// new; one further ahead was set so, and does not keep a lock young.
constexpr qint64 kClockSkewSeconds = 5;

// The devices that this process holds, so that a lock file naming this very
// process is told from one left by an earlier process of the same PID.
QSet<QString> &heldHere() {
    static QSet<QString> held;
    return held;
}

// In place of the system's lock folders, for tests.
QStringList &lockFoldersForTests() {
    static QStringList folders;
    return folders;
}

bool removeFile(const QString &path) {
    return ::unlink(Native(path).constData()) == 0;
}

// Whether a file or link (even to nothing) of this name exists.
bool stillThere(const QString &path) {
    struct stat entry = {};
    return ::lstat(Native(path).constData(), &entry) == 0;
}

// The name a lock file takes after a device name, as the serial library and
// minicom write it: below /dev the rest with '/' as '_' (/dev/pts/3:
// LCK..pts_3), elsewhere the last part (/tmp/ttyACM0: LCK..ttyACM0).
QString lockName(const QString &device) {
    QString name;
    if (device.startsWith(QLatin1String("/dev/")))
        name = device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    else
        name = QFileInfo(device).fileName();
    return QStringLiteral("LCK..") + name;
}

QStringList lockFolders() {
    if (!lockFoldersForTests().isEmpty())
        return lockFoldersForTests();
    QStringList folders;
    for (const char *folder : {"/var/lock", "/run/lock"}) {
        const QString real = QFileInfo(QLatin1String(folder)).canonicalFilePath();
        if (!real.isEmpty() && !folders.contains(real))
            folders << real;
    }
    return folders;
}

// The names that reach the real device `device`: the name as given, the real
// one, and the stable names below /dev/serial that point at it.
QStringList namesOf(const QString &device, const QString &named) {
    QStringList names{device};
    if (!named.isEmpty() && !names.contains(named))
        names << named;
    for (const char *folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        const QDir stable{QString::fromLatin1(folder)};
        for (const QFileInfo &link : stable.entryInfoList(QDir::System | QDir::Files))
            if (link.canonicalFilePath() == device && !names.contains(link.absoluteFilePath()))
                names << link.absoluteFilePath();
    }
    return names;
}

// A lock file as it lies in a folder that every user may write to: never
// followed if it is a link, never opened if it is no regular file, read no
// further than any lock goes.
struct LockEntry {
    enum Kind { Absent, Regular, NoLock, Unreadable } kind = Absent;
    struct stat entry = {};
    QByteArray content; // Regular: its first bytes
    int error = 0;      // Unreadable: why
};

LockEntry readLockEntry(const QString &path) {
    const QByteArray nativePath = Native(path);
    LockEntry lock;
    if (::lstat(nativePath.constData(), &lock.entry) != 0) {
        lock.error = errno;
        lock.kind = errno == ENOENT ? LockEntry::Absent : LockEntry::Unreadable;
        return lock;
    }
    if (!S_ISREG(lock.entry.st_mode)) {
        lock.kind = LockEntry::NoLock;
        return lock;
    }
    const int fd =
        ::open(nativePath.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        lock.error = errno;
        if (errno == ENOENT)
            lock.kind = LockEntry::Absent;
        else if (errno == ELOOP && ::lstat(nativePath.constData(), &lock.entry) == 0)
            lock.kind = LockEntry::NoLock; // made a link since
        else
            lock.kind = LockEntry::Unreadable;
        return lock;
    }
    // What was opened is told by the descriptor: something else may have been
    // put in place of what was looked at.
    if (::fstat(fd, &lock.entry) != 0 || !S_ISREG(lock.entry.st_mode)) {
        lock.error = errno;
        ::close(fd);
        lock.kind = S_ISREG(lock.entry.st_mode) ? LockEntry::Unreadable : LockEntry::NoLock;
        return lock;
    }
    char buffer[kLockFileReadLimit];
    int got = 0;
    while (got < kLockFileReadLimit) {
        const ssize_t n = ::read(fd, buffer + got, size_t(kLockFileReadLimit - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += int(n);
    }
    ::close(fd);
    lock.content = QByteArray(buffer, got);
    lock.kind = LockEntry::Regular;
    return lock;
}

// Whether a lock file's own time is within `window` seconds of now.
bool isNew(const struct stat &entry, qint64 window) {
    const qint64 age = QDateTime::currentSecsSinceEpoch() - qint64(entry.st_mtime);
    return age >= -kClockSkewSeconds && age <= window;
}

// What a lock file means for the device that this process is to open.
struct LockVerdict {
    enum Kind {
        Free,    // none there
        Held,    // by `holder` (0: a program that has written no PID yet)
        Stale,   // no program's any more, or none that has the device: taken over
        Foreign, // another device's, under a name that ours shares: left alone
        Blocked  // `why` says what is in the way
    } kind = Free;
    pid_t holder = 0;
    QString why;
    QString note; // Stale: what was taken over from a live program, if any
};

// A lock naming a process: believed while that process has the device open,
// or may be about to open it; where the system keeps its descriptors from us,
// believed as it stands. One of a process that has the device of the lock's
// name open is that device's, and left alone.
LockVerdict judgeNamed(const QString &path, const LockEntry &lock, pid_t pid,
                       const QString &device) {
    if (pid == ::getpid())
        return {heldHere().contains(device) ? LockVerdict::Held : LockVerdict::Stale, pid, {}, {}};
    if (!ProcessLives(pid))
        return {LockVerdict::Stale, pid, {}, {}};
    if (HasOpen(pid, device) != Sight::NotOpen)
        return {LockVerdict::Held, pid, {}, {}};
    // The lock of the device that its name stands for below /dev, while
    // this one is reached by a name that the two share.
    const QString namesake = DeviceOfLockName(QFileInfo(path).fileName());
    if (!namesake.isEmpty() && namesake != device && HasOpen(pid, namesake) == Sight::Open)
        return {LockVerdict::Foreign, pid, {}, {}};
    if (isNew(lock.entry, kNewLockSeconds))
        return {LockVerdict::Held, pid, {}, {}};
    const QStringList others = TerminalsOf(pid);
    const QString elsewhere =
        others.isEmpty() ? QString()
                         : QStringLiteral(" but %1").arg(DeviceName::Shown(others.constFirst()));
    return {LockVerdict::Stale,
            pid,
            {},
            QStringLiteral("took over the lock file %1, which names %2: that program has not "
                           "this device open%3")
                .arg(DeviceName::Shown(path), ProgramName(pid), elsewhere)};
}

// A lock that names no process (empty, or no PID in any known form): told by
// its own age, never taken while a program has the device open, and left
// alone while the device that its name stands for below /dev, if that is
// another, is in use: the lock may well be that one's.
LockVerdict judgeNameless(const QString &path, const LockEntry &lock, const QString &device) {
    if (isNew(lock.entry, kUnfinishedLockSeconds))
        return {LockVerdict::Held, 0, {}, {}};
    const QList<DeviceUser> users = OpenedBy(device);
    if (!users.isEmpty())
        return {LockVerdict::Held, users.constFirst().pid, {}, {}};
    const QString namesake = DeviceOfLockName(QFileInfo(path).fileName());
    if (!namesake.isEmpty() && namesake != device && !OpenedBy(namesake).isEmpty())
        return {LockVerdict::Foreign, 0, {}, {}};
    return {LockVerdict::Stale, 0, {}, {}};
}

LockVerdict judgeLockFile(const QString &path, const QString &device) {
    const LockEntry lock = readLockEntry(path);
    switch (lock.kind) {
    case LockEntry::Absent:
        return {};
    case LockEntry::NoLock:
        return {LockVerdict::Blocked, 0, NoLockButWhat(path, lock.entry), {}};
    case LockEntry::Unreadable:
        return {LockVerdict::Blocked,
                0,
                QStringLiteral("its lock file %1 cannot be read by this user (%2), so whose it "
                               "is cannot be told; close the program that uses the device, or "
                               "ask the administrator to look at the lock file")
                    .arg(DeviceName::Shown(path), SystemReason(lock.error)),
                {}};
    case LockEntry::Regular:
        break;
    }
    const LockFileSays says = ParseLockFile(lock.content);
    return says.pid > 0 ? judgeNamed(path, lock, pid_t(says.pid), device)
                        : judgeNameless(path, lock, device);
}

QString heldByLock(const LockVerdict &verdict, const QString &lockFile) {
    return verdict.holder ? HeldBy(verdict.holder)
                          : QStringLiteral("held by another program: its lock file %1 names no "
                                           "process yet; close that program or choose another "
                                           "device")
                                .arg(DeviceName::Shown(lockFile));
}

// Why the name cannot be a serial port at all, or empty; `file` is the
// device's status then.
QString notALine(const QString &path, struct stat &file) {
    if (::stat(Native(path).constData(), &file) != 0)
        return errno == ENOENT || errno == ENOTDIR
                   ? QStringLiteral("no such device; plug the adapter in, or name the right one "
                                    "(see ls /dev/serial/by-id/)")
                   : QStringLiteral("cannot be reached (%1)").arg(SystemReason(errno));
    if (S_ISDIR(file.st_mode))
        return NotSerial("a folder");
    if (S_ISREG(file.st_mode))
        return NotSerial("a regular file");
    if (!S_ISCHR(file.st_mode))
        return NotSerial("a pipe, a socket or a block device");
    if (const char *what = NotALineEnd(file))
        return NotSerial(what);
    return {};
}

// Goes through the lock files of every name that reaches the device: any
// that holds it is the reason; those of no holder are removed. What was taken
// over from a live program goes to `notes`.
QString clearLockFiles(const QString &path, const QString &named, QStringList &notes) {
    for (const QString &name : namesOf(path, named)) {
        for (const QString &lockFile : PortLock::LockFiles(name)) {
            const LockVerdict verdict = judgeLockFile(lockFile, path);
            switch (verdict.kind) {
            case LockVerdict::Free:
            case LockVerdict::Foreign:
                break;
            case LockVerdict::Blocked:
                return verdict.why;
            case LockVerdict::Held:
                return heldByLock(verdict, lockFile);
            case LockVerdict::Stale:
                if (!removeFile(lockFile) && stillThere(lockFile))
                    return QStringLiteral("a lock file %1 that names no running program is in "
                                          "the way and may not be removed by this user; ask the "
                                          "administrator to remove it")
                        .arg(DeviceName::Shown(lockFile));
                if (!verdict.note.isEmpty())
                    notes << verdict.note;
                break;
            }
        }
    }
    return {};
}

// Why the device does not open for this process, or empty with `opened` set.
QString openDevice(const QString &path, const QString &named, const struct stat &file,
                   int &opened) {
    // Not through a symbolic link that another user put in place of the
    // device since it was looked at.
    opened =
        ::open(Native(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened >= 0) {
        struct stat now = {};
        if (::fstat(opened, &now) == 0 && S_ISCHR(now.st_mode) && now.st_rdev == file.st_rdev &&
            now.st_ino == file.st_ino && now.st_dev == file.st_dev)
            return {};
        ::close(opened);
        opened = -1;
        return QStringLiteral("was replaced by something else while it was opened; try again, "
                              "and see who changes %1")
            .arg(DeviceName::Shown(path));
    }
    const int error = errno;
    if (error == EACCES || error == EPERM)
        return NoPermission(path, file);
    if (error == EBUSY) {
        const QList<DeviceUser> users = OpenedBy(path);
        return users.isEmpty() ? LeftExclusive(named.isEmpty() ? path : named) : HeldBy(users);
    }
    if (error == ENOENT || error == ENXIO || error == ENODEV)
        return QStringLiteral("no such device (%1); plug the adapter in, or name the right one")
            .arg(SystemReason(error));
    return QStringLiteral("cannot be opened (%1)").arg(SystemReason(error));
}

// Why the opened device cannot be held as this program's line, or empty once
// it is: a terminal, no pseudo-terminal's master, no other program's
// exclusive flag on it, and flocked.
QString holdDevice(int opened, const QString &path, const struct stat &file) {
    termios settings{};
    if (::tcgetattr(opened, &settings) != 0)
        return errno == ENOTTY ? NotSerial("a character device that is no terminal")
                               : QStringLiteral("cannot be set up (%1)").arg(SystemReason(errno));
#ifdef TIOCGPTN
    unsigned ptyNumber = 0;
    if (::ioctl(opened, TIOCGPTN, &ptyNumber) == 0)
        return NotSerial("the master side of a pseudo-terminal");
#endif
#ifdef TIOCGEXCL
    // Root opens a terminal in exclusive mode all the same; the flag still
    // says that another program has it, unless none has: then a program that
    // ended left it behind (a pseudo-terminal keeps it while its other end
    // lives), and it is cleared. A program that made the pseudo-terminal and
    // keeps its terminal side open is such another program.
    int exclusive = 0;
    if (::ioctl(opened, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        const QList<DeviceUser> users = OpenedBy(path);
        if (!users.isEmpty() || ::ioctl(opened, TIOCNXCL) != 0)
            return HeldBy(users);
    }
#endif
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK
                   ? HeldByFlock(FlockedBy(file))
                   : QStringLiteral("cannot be locked (%1)").arg(SystemReason(errno));
    return {};
}

// What this process writes into a lock file: under the device's real name
// Qt's form (PID, program, host), which a program of the serial library checks
// by the program's name; elsewhere the classic ASCII PID. Both read as a PID
// to the other conventions.
QByteArray lockContent(bool qtsForm) {
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    if (!qtsForm)
        return pid.rightJustified(10, ' ') + '\n';
    char program[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    const QByteArray name =
        n > 0 ? QFileInfo(DeviceName::FromNative(QByteArray(program, int(n)))).fileName().toUtf8()
              : QByteArray("lcdrx");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return pid + '\n' + name + '\n' + QByteArray(host) + '\n';
}

// Writes this process's lock under the real name and the name as given, for
// programs that look for one there. A lock file is only ever made anew
// (O_EXCL, never through a symbolic link); one that is there already is
// judged as any other's. Why it cannot, or empty; what it wrote goes to
// `written`.
QString writeLockFiles(const QString &path, const QString &named, QStringList &written) {
    for (const QString &name : {path, named}) {
        if (name.isEmpty())
            continue;
        const QStringList files = PortLock::LockFiles(name);
        if (files.isEmpty() || written.contains(files.constFirst()))
            continue;
        const QString lockFile = files.constFirst();
        const QByteArray content = lockContent(name == path);
        const int lock = ::open(Native(lockFile).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (lock < 0) {
            if (errno != EEXIST)
                continue; // a lock folder closed to this user: the other conventions still hold
            const LockVerdict verdict = judgeLockFile(lockFile, path);
            if (verdict.kind == LockVerdict::Foreign)
                continue; // another device's, by a name that this one shares
            return verdict.kind == LockVerdict::Blocked ? verdict.why
                                                        : heldByLock(verdict, lockFile);
        }
        [[maybe_unused]] const auto ignored =
            ::write(lock, content.constData(), size_t(content.size()));
        ::close(lock);
        written << lockFile;
    }
    return {};
}

// Removes the lock files that this process wrote, where they still name it:
// one that another program has put there since is its own.
void removeOwnLockFiles(QStringList &written) {
    for (const QString &lockFile : std::as_const(written)) {
        const LockEntry lock = readLockEntry(lockFile);
        if (lock.kind == LockEntry::Regular && ParseLockFile(lock.content).pid == ::getpid())
            removeFile(lockFile);
    }
    written.clear();
}
} // namespace

QStringList PortLock::LockFiles(const QString &device) {
    QStringList files;
    for (const QString &folder : lockFolders())
        files << folder + QLatin1Char('/') + lockName(device);
    return files;
}

void PortLock::UseLockFolderForTests(const QString &folder) {
    lockFoldersForTests() = folder.isEmpty() ? QStringList() : QStringList{folder};
}

bool PortLock::Acquire(const QString &path, const QString &named) {
    Release();
    why.clear();
    notes.clear();
    struct stat file = {};
    why = notALine(path, file);
    if (!why.isEmpty())
        return false;
    // Whatever the lock files and the terminal's flag say.
    if (heldHere().contains(path))
        why = HeldBy(::getpid());
    if (why.isEmpty())
        why = clearLockFiles(path, named, notes);
    if (!why.isEmpty())
        return false;
    int opened = -1;
    why = openDevice(path, named, file, opened);
    if (!why.isEmpty())
        return false;
    why = holdDevice(opened, path, file);
    if (why.isEmpty())
        why = writeLockFiles(path, named, written);
    if (!why.isEmpty()) {
        removeOwnLockFiles(written);
        ::close(opened);
        return false;
    }
    // A unit's read-only lock folder writes no lock file, and no error tells of it.
    for (const QString &folder : lockFolders())
        if (::access(Native(folder).constData(), W_OK) != 0)
            notes << QStringLiteral("the lock folder %1 cannot be written (%2), so no lock file "
                                    "tells other programs that the port is in use")
                         .arg(folder, SystemReason(errno));
#ifdef TIOCEXCL
    // Other programs' opens are refused by the kernel from now on (root's
    // aside, which the checks above stand for).
    ::ioctl(opened, TIOCEXCL);
#endif
    fd = opened;
    device = path;
    heldHere().insert(device);
    return true;
}

void PortLock::Release() {
    if (fd >= 0) {
#ifdef TIOCNXCL
        ::ioctl(fd, TIOCNXCL);
#endif
        // At once, though a wait of the system's (a drain that gave up) may
        // still hold the device open for a while.
        ::flock(fd, LOCK_UN);
        heldHere().remove(device);
        ::close(fd);
        fd = -1;
        device.clear();
    }
    removeOwnLockFiles(written);
}
