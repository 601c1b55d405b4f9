#include "CommPortDriver.h"
#include "PortLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <limits>
#include <vector>

namespace {
// Names as the system has them, byte for byte.
QByteArray native(const QString &name) {
    return TCommPortDriver::NativeName(name);
}

bool removeFile(const QString &path) {
    return ::unlink(native(path).constData()) == 0;
}

// An empty or unreadable lock file this young may be one that its program is
// still writing.
constexpr qint64 kUnfinishedLockSeconds = 60;
// Longer names are shown by their two ends.
constexpr int kShownNameLength = 120;

// The devices that this process holds, so that a lock file naming this very
// process is told from one left by an earlier process of the same PID.
QSet<QString> &heldHere() {
    static QSet<QString> held;
    return held;
}

// What helps when the name is not that of a serial device.
const char *const kNameTheAdapter = "name the adapter's device instead (see ls /dev/serial/by-id/)";

QString notSerial(const char *what) {
    return QStringLiteral("not a serial device but %1; %2")
        .arg(QLatin1String(what), QLatin1String(kNameTheAdapter));
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool processLives(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// "picocom (PID 1234)", or the bare PID when the system keeps its name from us.
QString programName(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return name.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                          : QStringLiteral("%1 (PID %2)").arg(PortLock::Shown(name)).arg(pid);
}

// A pseudo-terminal's number, -1 for any other device.
int ptyIndex(const QString &device) {
    if (!device.startsWith(QLatin1String("/dev/pts/")))
        return -1;
    bool numeric = false;
    const int index = device.mid(9).toInt(&numeric);
    return numeric ? index : -1;
}

// Whether the process holds the other end of pseudo-terminal `index`: the
// display's side of the line (a virtual display, a terminal emulator), never
// a program that competes for the device.
bool holdsMaster(const QString &fdDir, const QString &fd, const QByteArray &target, int index) {
    if (index < 0 || (target != "/dev/ptmx" && target != "/dev/pts/ptmx"))
        return false;
    QFile info(QStringLiteral("%1info/%2").arg(fdDir, fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("tty-index:"))
            return line.mid(10).trimmed().toInt() == index;
    return false;
}

// The processes other than this one with the device open, as far as /proc
// shows them to us (as root: all of them). Those that hold a pseudo-terminal's
// other end are left out.
QList<pid_t> openedBy(const QString &device) {
    QList<pid_t> holders;
    const QByteArray wanted = native(device);
    const int index = ptyIndex(device);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : pids) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid == ::getpid())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        bool opened = false;
        bool otherEnd = false;
        for (const QString &fd : QDir(fdDir).entryList(QDir::Files | QDir::System)) {
            char target[4096];
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            if (n <= 0)
                continue;
            const QByteArray points(target, int(n));
            opened = opened || points == wanted;
            otherEnd = otherEnd || holdsMaster(fdDir, fd, points, index);
        }
        if (opened && !otherEnd)
            holders << pid;
    }
    return holders;
}

// The processes that hold a flock on this file, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF" (device numbers in hex).
QList<pid_t> flockedBy(const struct stat &file) {
    QList<pid_t> holders;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return holders;
    const QByteArray inode =
        QByteArray::number(qulonglong(major(file.st_dev)), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(qulonglong(minor(file.st_dev)), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(qulonglong(file.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Waiters are marked "->" and hold nothing yet.
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(5) != inode)
            continue;
        const pid_t pid = pid_t(fields.at(4).toInt());
        if (pid > 0 && pid != ::getpid() && !holders.contains(pid))
            holders << pid;
    }
    return holders;
}

QString heldBy(const QList<pid_t> &holders) {
    if (holders == QList<pid_t>{::getpid()})
        return QStringLiteral("already open in this program (PID %1)").arg(::getpid());
    if (holders.isEmpty())
        return QStringLiteral("held by another program (the system does not say which); close "
                              "it or choose another device");
    QStringList names;
    for (pid_t pid : holders)
        names << programName(pid);
    return QStringLiteral("held by another program: %1; close it or choose another device")
        .arg(names.join(QStringLiteral(", ")));
}

// The exclusive flag is set, yet no program that this user can see has the
// device open: a program that has ended left it behind (a pseudo-terminal
// keeps it while its other end lives), or one of another user holds it.
QString leftExclusive(const QString &device) {
    return QStringLiteral(
               "refused by the terminal's exclusive flag, though no program of this user has it "
               "open: a program that ended left the flag behind, or another user's program "
               "holds it; restart the program at the device's other end, or open it once as "
               "root (sudo lcdrx --com1 %1), which clears a flag that nobody holds")
        .arg(PortLock::Shown(device));
}

bool inGroups(gid_t group, const std::vector<gid_t> &groups) {
    for (gid_t each : groups)
        if (each == group)
            return true;
    return false;
}

QString accountName(uid_t uid) {
    const passwd *account = ::getpwuid(uid);
    return account ? QString::fromLocal8Bit(account->pw_name) : QString::number(uid);
}

// Why this user may not open the device, and what helps.
QString noPermission(const QString &device, const struct stat &file) {
    const passwd *account = ::getpwuid(::geteuid());
    const QString user = accountName(::geteuid());
    const group *owners = ::getgrgid(file.st_gid);
    const QString groupName =
        owners ? QString::fromLocal8Bit(owners->gr_name) : QString::number(file.st_gid);
    const QString mode =
        QString::number(file.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
    const bool pseudoTerminal = ptyIndex(device) >= 0;
    const bool groupMayUse = (file.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayUse || file.st_gid == 0) {
        // Joining root's group would be no remedy but a hole.
        const QString who =
            groupMayUse
                ? QStringLiteral("its owner %1 and group root").arg(accountName(file.st_uid))
                : QStringLiteral("its owner %1").arg(accountName(file.st_uid));
        const QString remedy =
            pseudoTerminal
                ? QStringLiteral("a pseudo-terminal belongs to whoever made it; start lcdrx as "
                                 "%1, or have the program that made it give it to you")
                      .arg(accountName(file.st_uid))
                : QStringLiteral("a udev rule can give it a group such as dialout");
        return QStringLiteral("no permission: %1 may be read and written only by %2 (mode %3); %4")
            .arg(PortLock::Shown(device), who, mode, remedy);
    }
    if (!owners)
        return QStringLiteral("no permission: the device belongs to group %1, which has no name "
                              "on this system; ask the administrator to give it a group such as "
                              "dialout (a udev rule) and to add you to it")
            .arg(groupName);

    std::vector<gid_t> session(size_t(std::max(::getgroups(0, nullptr), 0)));
    session.resize(size_t(std::max(::getgroups(int(session.size()), session.data()), 0)));
    session.push_back(::getegid());
    std::vector<gid_t> database;
    if (account) {
        int count = 64;
        database.resize(size_t(count));
        if (::getgrouplist(account->pw_name, account->pw_gid, database.data(), &count) < 0) {
            database.resize(size_t(count));
            ::getgrouplist(account->pw_name, account->pw_gid, database.data(), &count);
        }
        database.resize(size_t(std::max(count, 0)));
    }
    if (inGroups(file.st_gid, session))
        return QStringLiteral("no permission, though %1 belongs to group %2 that may use it")
            .arg(user, groupName);
    if (inGroups(file.st_gid, database))
        return QStringLiteral("no permission yet: %1 was added to group %2 after this session "
                              "began; log out and back in")
            .arg(user, groupName);
    return QStringLiteral("no permission: the device belongs to group %1; add yourself with "
                          "'sudo usermod -aG %1 %2', then log out and back in")
        .arg(groupName, user);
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

// Whether a file or link (even to nothing) of this name exists.
bool stillThere(const QString &path) {
    struct stat entry {};
    return ::lstat(native(path).constData(), &entry) == 0;
}

struct LockFileSays {
    enum Kind { Nothing, Held, Stale, Blocked } kind = Nothing;
    pid_t holder = 0; // Held: the PID it names, 0 if none
    QString why;      // Blocked: what is wrong with it
};

// The PID in a lock file of any of the usual forms: Qt's ("PID\nprogram\n..."),
// the classic ASCII one padded ("%10d\n", minicom adds its name and user) or
// bare, and the binary int of old UUCP tools. 0 when none can be read.
pid_t pidIn(const QByteArray &content) {
    int at = 0;
    while (at < content.size() && (content.at(at) == ' ' || content.at(at) == '\t'))
        ++at;
    int end = at;
    while (end < content.size() && content.at(end) >= '0' && content.at(end) <= '9')
        ++end;
    const bool endsRight = end == content.size() || content.at(end) == '\n' ||
                           content.at(end) == ' ' || content.at(end) == '\t';
    if (end > at && endsRight) {
        // A number beyond any PID names no process: cut down to a pid_t it
        // would name another (a planted 4294967297 would be init, alive for good).
        bool read = false;
        const qlonglong pid = content.mid(at, end - at).toLongLong(&read);
        return read && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
    }
    if (content.size() == int(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary > 0 ? pid_t(binary) : 0;
    }
    return 0;
}

LockFileSays readLockFile(const QString &path, const QString &device) {
    const QByteArray nativePath = native(path);
    struct stat entry {};
    if (::lstat(nativePath.constData(), &entry) != 0)
        return {};
    if (S_ISDIR(entry.st_mode))
        return {LockFileSays::Blocked, 0,
                QStringLiteral("its lock file %1 is a folder, which no program writes as a "
                               "lock; ask the administrator to look at it")
                    .arg(PortLock::Shown(path))};
    QByteArray content;
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
        return {LockFileSays::Blocked, 0,
                QStringLiteral("its lock file %1 cannot be read by this user (%2), so whose it "
                               "is cannot be told; close the program that uses the device, or "
                               "ask the administrator to look at the lock file")
                    .arg(PortLock::Shown(path), systemReason(errno))};
    }
    if (fd >= 0) {
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            char buffer[128];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                content = QByteArray(buffer, int(n));
        }
        ::close(fd);
    }
    const pid_t pid = pidIn(content);
    if (pid > 0) {
        if (pid == ::getpid())
            return {
                heldHere().contains(device) ? LockFileSays::Held : LockFileSays::Stale, pid, {}};
        return {processLives(pid) ? LockFileSays::Held : LockFileSays::Stale, pid, {}};
    }
    // Empty, unreadable as a PID, or a link to nothing: told by its own age
    // (never the age of what a link points to), and never taken while a
    // program has the device open.
    const qint64 age = QDateTime::currentSecsSinceEpoch() - qint64(entry.st_mtime);
    if (age <= kUnfinishedLockSeconds)
        return {LockFileSays::Held, 0, {}};
    const QList<pid_t> users = openedBy(device);
    if (!users.isEmpty())
        return {LockFileSays::Held, users.constFirst(), {}};
    return {LockFileSays::Stale, 0, {}};
}

// Whether this is a terminal's end that a program may hold as its port; a
// reason why not otherwise. Consoles and the pseudo-terminal multiplexer are
// character devices that answer as terminals, yet no display hangs on them.
const char *notALineEnd(const struct stat &file) {
    const unsigned kind = major(file.st_rdev);
    const unsigned number = minor(file.st_rdev);
    if (kind == 5 && number == 2)
        return "the pseudo-terminal multiplexer, which makes a new pseudo-terminal at each open";
    if ((kind >= 128 && kind <= 135) || kind == 2)
        return "the master side of a pseudo-terminal";
    if ((kind == 5 && number <= 1) || (kind == 4 && number < 64))
        return "a console";
    return nullptr;
}
} // namespace

QString PortLock::Shown(const QString &name) {
    QString shown;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) // a byte that is no UTF-8
            shown += QStringLiteral("\\x%1").arg(c.unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (shown.size() > kShownNameLength)
        shown = shown.left(kShownNameLength / 2) + QStringLiteral("…") +
                shown.right(kShownNameLength / 2 - 1);
    return shown;
}

QStringList PortLock::LockFiles(const QString &device) {
    QStringList files;
    for (const QString &folder : lockFolders())
        files << folder + QLatin1Char('/') + lockName(device);
    return files;
}

bool PortLock::Acquire(const QString &path, const QString &named) {
    Release();
    why.clear();
    const QByteArray nativePath = native(path);
    struct stat file {};
    if (::stat(nativePath.constData(), &file) != 0) {
        why = errno == ENOENT || errno == ENOTDIR
                  ? QStringLiteral("no such device; plug the adapter in, or name the right one "
                                   "(see ls /dev/serial/by-id/)")
                  : QStringLiteral("cannot be reached (%1)").arg(systemReason(errno));
        return false;
    }
    if (S_ISDIR(file.st_mode)) {
        why = notSerial("a folder");
        return false;
    }
    if (S_ISREG(file.st_mode)) {
        why = notSerial("a regular file");
        return false;
    }
    if (!S_ISCHR(file.st_mode)) {
        why = notSerial("a pipe, a socket or a block device");
        return false;
    }
    if (const char *what = notALineEnd(file)) {
        why = notSerial(what);
        return false;
    }

    const QStringList names = namesOf(path, named);
    for (const QString &name : names) {
        for (const QString &lockFile : LockFiles(name)) {
            const LockFileSays says = readLockFile(lockFile, path);
            switch (says.kind) {
            case LockFileSays::Nothing:
                break;
            case LockFileSays::Blocked:
                why = says.why;
                return false;
            case LockFileSays::Held:
                why = says.holder ? heldBy({says.holder})
                                  : QStringLiteral("held by another program: its lock file %1 "
                                                   "names no process yet; close that program or "
                                                   "choose another device")
                                        .arg(Shown(lockFile));
                return false;
            case LockFileSays::Stale:
                if (!removeFile(lockFile) && stillThere(lockFile)) {
                    why = QStringLiteral("a lock file %1 that names no running program is in "
                                         "the way and may not be removed by this user; ask the "
                                         "administrator to remove it")
                              .arg(Shown(lockFile));
                    return false;
                }
                break;
            }
        }
    }

    const int opened = ::open(nativePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            why = noPermission(path, file);
        } else if (error == EBUSY) {
            const QList<pid_t> holders = openedBy(path);
            why =
                holders.isEmpty() ? leftExclusive(named.isEmpty() ? path : named) : heldBy(holders);
        } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
            why = QStringLiteral("no such device (%1); plug the adapter in, or name the right one")
                      .arg(systemReason(error));
        } else {
            why = QStringLiteral("cannot be opened (%1)").arg(systemReason(error));
        }
        return false;
    }
    const auto refuse = [&](const QString &reason) {
        ::close(opened);
        why = reason;
        return false;
    };
    termios settings{};
    if (::tcgetattr(opened, &settings) != 0)
        return refuse(errno == ENOTTY
                          ? notSerial("a character device that is no terminal")
                          : QStringLiteral("cannot be set up (%1)").arg(systemReason(errno)));
#ifdef TIOCGPTN
    unsigned ptyNumber = 0;
    if (::ioctl(opened, TIOCGPTN, &ptyNumber) == 0)
        return refuse(notSerial("the master side of a pseudo-terminal"));
#endif
#ifdef TIOCGEXCL
    // Root opens a terminal in exclusive mode all the same; the flag still
    // says that another program has it, unless none has: then a program that
    // ended left it behind (a pseudo-terminal keeps it while its other end
    // lives), and it is cleared.
    int exclusive = 0;
    if (::ioctl(opened, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        const QList<pid_t> holders = openedBy(path);
        if (!holders.isEmpty() || ::ioctl(opened, TIOCNXCL) != 0)
            return refuse(heldBy(holders));
    }
#endif
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno == EWOULDBLOCK
                          ? heldBy(flockedBy(file))
                          : QStringLiteral("cannot be locked (%1)").arg(systemReason(errno)));

    // Lock files under the other names that reach the device, for programs
    // that look for one there; the serial library writes the one of the real
    // name itself.
    const QString ownName = lockName(path);
    const QByteArray pidLine =
        QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    for (const QString &name : {named, path}) {
        if (name.isEmpty() || lockName(name) == ownName)
            continue;
        const QStringList files = LockFiles(name);
        if (files.isEmpty() || written.contains(files.constFirst()))
            continue;
        const QByteArray lockPath = native(files.constFirst());
        const int lock = ::open(lockPath.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (lock < 0) {
            if (errno != EEXIST)
                continue; // a lock folder closed to this user: the other conventions still hold
            const LockFileSays says = readLockFile(files.constFirst(), path);
            for (const QString &done : std::as_const(written))
                removeFile(done);
            written.clear();
            return refuse(heldBy({says.holder}));
        }
        [[maybe_unused]] const auto ignored =
            ::write(lock, pidLine.constData(), size_t(pidLine.size()));
        ::close(lock);
        written << files.constFirst();
    }
    fd = opened;
    device = path;
    heldHere().insert(device);
    return true;
}

void PortLock::Release() {
    for (const QString &lockFile : std::as_const(written))
        removeFile(lockFile);
    written.clear();
    if (fd < 0)
        return;
    heldHere().remove(device);
    ::close(fd);
    fd = -1;
    device.clear();
}
