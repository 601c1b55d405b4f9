/*
 * Claims a serial device for this process and, when it can't, puts the reason into words. Outside
 * Windows, Acquire gives up any earlier claim, checks what kind of file the path is, weighs the
 * lock files, then opens the device and tests its exclusive flag and flock; the first obstacle
 * ends the attempt with a message in why. The helpers ask the system who is in the way, through
 * /proc, /proc/locks and the account database. A process-wide set of held devices, filled by
 * Acquire and emptied by Release, decides what a lock file with our own PID means. On Windows a
 * claim succeeds without a check.
 */
#include "PortLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#ifndef Q_OS_WIN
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

#include <vector>
#endif

#ifdef Q_OS_WIN
// The system opens a port for one program at a time, and says so itself.
bool PortLock::Acquire(const QString &) {
    // Cleared even though nothing can fail here, so that LastError is empty after a success on
    // this platform too.
    why.clear();
    return true;
}
void PortLock::Release() {}
QStringList PortLock::LockFiles(const QString &) {
    return {};
}
#else
namespace {
// An empty or unreadable lock file this young may be one that its program is
// still writing.
constexpr qint64 kUnfinishedLockSeconds = 60;

// The devices that this process holds, so that a lock file naming this very
// process is told from one left by an earlier process of the same PID.
QSet<QString> &heldHere() {
    // Shared by every PortLock in the process and without a mutex, so calls from several threads
    // need their own locking. Entries are the path strings as passed to Acquire: two names for one
    // device count as two.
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

// Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM still means
// it lives, under another user. PIDs of 0 and below are ruled out first because kill takes them
// for process groups.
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
                          : QStringLiteral("%1 (PID %2)").arg(name).arg(pid);
}

// Turns a list of PIDs into a reason. Our own PID can only come from a lock file, since openedBy
// and flockedBy both leave this process out; an empty list means /proc did not reveal the holder.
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

// The processes other than this one with the device open, as far as /proc
// shows them to us (as root: all of them).
QList<pid_t> openedBy(const QString &device) {
    QList<pid_t> holders;
    // Compared byte for byte with the targets of the descriptor links, which show real device
    // names. A path that is itself a link, such as one in /dev/serial/by-id, would match nothing,
    // so the caller must pass the resolved one.
    const QByteArray wanted = QFile::encodeName(device);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : pids) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        // Entries such as "self" or "meminfo" do not parse as numbers and are passed over.
        if (!numeric || pid == ::getpid())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        // Device nodes are listed only with the System filter. The folder of a process we may not
        // inspect gives an empty list, so that process is silently left out.
        for (const QString &fd : QDir(fdDir).entryList(QDir::Files | QDir::System)) {
            char target[4096];
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            // readlink adds no terminating zero, so the length it returns bounds the comparison.
            if (n > 0 && QByteArray(target, int(n)) == wanted) {
                holders << pid;
                break;
            }
        }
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
    // Builds the key as /proc/locks prints it: major and minor in hex with at least two digits,
    // the inode in decimal. Major 8, minor 17, inode 300 gives "08:11:300".
    const QByteArray inode =
        QByteArray::number(qulonglong(major(file.st_dev)), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(qulonglong(minor(file.st_dev)), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(qulonglong(file.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Waiters are marked "->" and hold nothing yet.
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(5) != inode)
            continue;
        // One process may hold several locks on the file, hence the check for duplicates.
        const pid_t pid = pid_t(fields.at(4).toInt());
        if (pid > 0 && pid != ::getpid() && !holders.contains(pid))
            holders << pid;
    }
    return holders;
}

bool inGroups(gid_t group, const std::vector<gid_t> &groups) {
    for (gid_t each : groups)
        if (each == group)
            return true;
    return false;
}

// Why this user may not open the device, and what helps.
QString noPermission(const QString &device, const struct stat &file) {
    const passwd *account = ::getpwuid(::geteuid());
    // Copied into a QString at once, because the getpwuid for the owner further down may overwrite
    // the same static record.
    const QString user =
        account ? QString::fromLocal8Bit(account->pw_name) : QString::number(::geteuid());
    const group *owners = ::getgrgid(file.st_gid);
    const QString groupName =
        owners ? QString::fromLocal8Bit(owners->gr_name) : QString::number(file.st_gid);
    // A serial port needs both directions: mode 0660 passes, 0640 does not.
    const bool groupMayUse = (file.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayUse || file.st_gid == 0) {
        // Joining root's group would be no remedy but a hole.
        const passwd *owner = ::getpwuid(file.st_uid);
        return QStringLiteral("no permission: %1 is open to its owner %2 alone (mode %3); a udev "
                              "rule can give it a group such as dialout")
            .arg(device,
                 owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(file.st_uid),
                 QString::number(file.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
    }

    // The first call only asks for the number of groups, the second fills the list. The effective
    // group is added because getgroups need not include it.
    std::vector<gid_t> session(size_t(std::max(::getgroups(0, nullptr), 0)));
    session.resize(size_t(std::max(::getgroups(int(session.size()), session.data()), 0)));
    session.push_back(::getegid());
    std::vector<gid_t> database;
    if (account) {
        // When 64 entries are too few, getgrouplist fails and leaves the needed number in count,
        // so the second call fits. These are the groups as the account database has them now,
        // while the session keeps those it started with; a group found only here means that a new
        // login is needed.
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

// Acquire goes on after Nothing, refuses on Held, and deletes the file before going on after
// Stale.
enum class LockFileSays { Nothing, Held, Stale };

// What a lock file in any of the usual forms says: Qt's ("PID\nprogram\n..."),
// the classic ASCII PID padded ("%10d\n") or bare.
LockFileSays readLockFile(const QString &path, const QString &device, pid_t *holder) {
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return LockFileSays::Nothing;
    QFile file(path);
    QByteArray firstLine;
    // Only the first line of at most 64 bytes counts. "      1234" with its padding and "1234"
    // followed by a program name both come out as 1234.
    if (file.open(QIODevice::ReadOnly))
        firstLine = file.read(64).split('\n').constFirst().trimmed();
    bool numeric = false;
    const long pid = firstLine.toLong(&numeric);
    if (numeric && pid > 0) {
        *holder = pid_t(pid);
        // Our own PID alone proves nothing, since PIDs are reused: the lock counts only if a
        // PortLock here holds this device, otherwise an earlier process left it behind.
        if (pid == ::getpid())
            return heldHere().contains(device) ? LockFileSays::Held : LockFileSays::Stale;
        return processLives(pid_t(pid)) ? LockFileSays::Held : LockFileSays::Stale;
    }
    *holder = 0;
    // Without a usable PID the age decides: at 60 seconds the file still counts as held, at 61 it
    // is stale. The holder stays 0, by which Acquire picks the message that names no process.
    const qint64 age = info.lastModified().secsTo(QDateTime::currentDateTime());
    return age > kUnfinishedLockSeconds ? LockFileSays::Stale : LockFileSays::Held;
}
} // namespace

QStringList PortLock::LockFiles(const QString &device) {
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    // "/dev/pts/3" has become "pts/3" by now and turns into "pts_3", giving "LCK..pts_3".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList files;
    QStringList folders;
    for (const char *folder : {"/var/lock", "/run/lock"}) {
        // Where one folder is a link to the other, both resolve to the same path and it is used
        // once. A folder that does not exist resolves to an empty string and is skipped.
        const QString real = QFileInfo(QLatin1String(folder)).canonicalFilePath();
        if (!real.isEmpty() && !folders.contains(real)) {
            folders << real;
            files << real + QStringLiteral("/LCK..") + name;
        }
    }
    return files;
}

bool PortLock::Acquire(const QString &path) {
    // Comes first so that a failed attempt leaves nothing held, and so that taking the same device
    // again does not run into this object's own entry in heldHere.
    Release();
    why.clear();
    const QByteArray native = QFile::encodeName(path);
    struct stat file {};
    // Follows links, so the checks below judge the target. The same result later supplies the
    // owner, group and mode for noPermission and the inode for flockedBy.
    if (::stat(native.constData(), &file) != 0) {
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

    // Done before the device is opened, so that a port in use is left undisturbed. Every candidate
    // file must be absent or stale; one that is held is enough to refuse.
    for (const QString &lockFile : LockFiles(path)) {
        pid_t holder = 0;
        switch (readLockFile(lockFile, path, &holder)) {
        case LockFileSays::Nothing:
            break;
        case LockFileSays::Held:
            why = holder ? heldBy({holder})
                         : QStringLiteral("held by another program: its lock file %1 names no "
                                          "process yet; close that program or choose another "
                                          "device")
                               .arg(lockFile);
            return false;
        case LockFileSays::Stale:
            // A failed removal matters only if the file is still there; another program may have
            // deleted it in the meantime.
            if (!QFile::remove(lockFile) && QFileInfo::exists(lockFile)) {
                why = QStringLiteral("a stale lock file %1 is in the way and may not be removed "
                                     "by this user; ask the administrator to remove it")
                          .arg(lockFile);
                return false;
            }
            break;
        }
    }

    // O_NONBLOCK keeps open from waiting for a carrier, O_NOCTTY keeps the line from becoming our
    // controlling terminal, and O_CLOEXEC keeps programs we start from inheriting the descriptor
    // and with it the flock.
    const int opened = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int error = errno;
        if (error == EACCES || error == EPERM)
            why = noPermission(path, file);
        else if (error == EBUSY)
            why = heldBy(openedBy(path));
        else if (error == ENOENT || error == ENXIO || error == ENODEV)
            why = QStringLiteral("no such device (%1); plug the adapter in, or name the right one")
                      .arg(systemReason(error));
        else
            why = QStringLiteral("cannot be opened (%1)").arg(systemReason(error));
        return false;
    }
    // From here on each refusal must close the descriptor, which is not yet stored in fd and so
    // would be out of Release's reach.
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
#ifdef TIOCGEXCL
    // Root opens a terminal in exclusive mode all the same; the flag still
    // says that another program has it.
    int exclusive = 0;
    // If the flag cannot be read, the check is passed over and the flock below decides.
    if (::ioctl(opened, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return refuse(heldBy(openedBy(path)));
#endif
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for it.
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno == EWOULDBLOCK
                          ? heldBy(flockedBy(file))
                          : QStringLiteral("cannot be locked (%1)").arg(systemReason(errno)));
    // Members change only after every check has passed, so fd is -1 exactly when nothing is held.
    fd = opened;
    device = path;
    heldHere().insert(device);
    return true;
}

void PortLock::Release() {
    if (fd < 0)
        return;
    // Must come before device is cleared, as the name is the key. Closing the descriptor then ends
    // the flock, and fd at -1 makes a second call, such as the destructor's, do nothing.
    heldHere().remove(device);
    ::close(fd);
    fd = -1;
    device.clear();
}
#endif
