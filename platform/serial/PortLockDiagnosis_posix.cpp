/*
 * Walks /proc, asks the account database and reads file status to learn who uses a device, then
 * words the answer as a single sentence. The descriptor listing of one process is the common
 * ground of OpenedBy, HasOpen and TerminalsOf, which compare link targets with device names.
 * PortLock calls those while it judges lock files, and the reason builders once an open, a flag
 * check or a flock has failed. No state is kept between calls, so each answer is a snapshot that
 * may be outdated at once. Where the system refuses a look, the lists just come out shorter;
 * HasOpen alone reports it, as Unseen.
 */
#include "DeviceNames.h"
#include "PortLock.h"
#include "PortLockDiagnosis.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace portlock {
namespace {
// What helps when the name is not that of a serial device.
const char *const kNameTheAdapter = "name the adapter's device instead (see ls /dev/serial/by-id/)";

// A pseudo-terminal's number, -1 for any other device.
int ptyIndex(const QString &device) {
    // The prefix is 9 characters long, so "/dev/pts/3" gives 3. "/dev/pts/ptmx" has the prefix but
    // no number and gives -1.
    if (!device.startsWith(QLatin1String("/dev/pts/")))
        return -1;
    bool numeric = false;
    const int index = device.mid(9).toInt(&numeric);
    return numeric ? index : -1;
}

// Whether the descriptor `fd` of a process is the other end of pseudo-
// terminal `index`.
bool isMasterOf(const QString &fdDir, const QString &fd, const QByteArray &target, int index) {
    // All masters show the same multiplexer path as their target, so the path alone cannot tell
    // which pseudo-terminal they belong to. The number has to come from fdinfo.
    if (index < 0 || (target != "/dev/ptmx" && target != "/dev/pts/ptmx"))
        return false;
    // "/proc/1234/fd" and descriptor "7" make "/proc/1234/fdinfo/7". Its line "tty-index:"
    // followed by 3 marks the master of /dev/pts/3.
    QFile info(QStringLiteral("%1info/%2").arg(fdDir, fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("tty-index:"))
            return line.mid(10).trimmed().toInt() == index;
    return false;
}

// What each descriptor of a process points at; false when we may not look.
struct Descriptor {
    QString fd;
    QByteArray target;
};
// Appends to `found`. On failure errno is still that of opendir, and HasOpen relies on it, so
// nothing that may change errno belongs between the failed call and the return.
bool descriptorsOf(pid_t pid, std::vector<Descriptor> &found) {
    const QByteArray dir = QByteArray("/proc/") + QByteArray::number(qint64(pid)) + "/fd";
    DIR *listing = ::opendir(dir.constData());
    if (!listing)
        return false;
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[4096];
        const QByteArray link = dir + '/' + entry->d_name;
        // readlink writes no terminating zero, hence the explicit length below. A descriptor
        // closed since the listing was read gives -1 and is left out.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        if (n > 0)
            found.push_back({QString::fromLatin1(entry->d_name), QByteArray(target, int(n))});
    }
    ::closedir(listing);
    return true;
}

bool inGroups(gid_t group, const std::vector<gid_t> &groups) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}
} // namespace

QByteArray Native(const QString &name) {
    return DeviceName::Native(name);
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString AccountName(uid_t uid) {
    const passwd *account = ::getpwuid(uid);
    return account ? QString::fromLocal8Bit(account->pw_name) : QString::number(uid);
}

bool ProcessLives(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user. The check for a positive PID comes first because kill takes 0 and
    // negative numbers as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

QString ProgramName(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    // The name ends in a newline, which trimmed() drops. A process that has ended leaves the name
    // empty, and the bare PID is shown.
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.read(64)).trimmed();
    return name.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                          : QStringLiteral("%1 (PID %2)").arg(DeviceName::Shown(name)).arg(pid);
}

// A program that has the terminal side open is a user of the device whether
// or not it also holds the other end: the one that made a pseudo-terminal
// may well hold its terminal side exclusively.
QList<DeviceUser> OpenedBy(const QString &device) {
    QList<DeviceUser> users;
    // The links in /proc give the real path, so `device` must be the real one too: a link below
    // /dev/serial/by-id would match nothing.
    const QByteArray wanted = Native(device);
    const int index = ptyIndex(device);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : pids) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        // /proc also holds folders such as "sys", whose names are no numbers. This process is left
        // out so that its own open descriptor is not taken for another program's.
        if (!numeric || pid == ::getpid())
            continue;
        std::vector<Descriptor> descriptors;
        if (!descriptorsOf(pid, descriptors))
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        bool opened = false;
        bool master = false;
        // The loop has no early exit, since the master may be listed after the terminal side. A
        // process that holds just the master never sets `opened` and is not reported.
        for (const Descriptor &each : descriptors) {
            opened = opened || each.target == wanted;
            master = master || isMasterOf(fdDir, each.fd, each.target, index);
        }
        if (opened)
            users << DeviceUser{pid, master};
    }
    return users;
}

Sight HasOpen(pid_t pid, const QString &device) {
    std::vector<Descriptor> descriptors;
    // errno must be read before anything else can change it. A process that ended in the meantime
    // gives ENOENT and no longer lives, so it counts as NotOpen.
    if (!descriptorsOf(pid, descriptors))
        // Not ours to look at, or hidden from us (/proc's hidepid) while the
        // process lives.
        return errno == EACCES || errno == EPERM || ProcessLives(pid) ? Sight::Unseen
                                                                      : Sight::NotOpen;
    const QByteArray wanted = Native(device);
    for (const Descriptor &each : descriptors)
        if (each.target == wanted)
            return Sight::Open;
    return Sight::NotOpen;
}

QStringList TerminalsOf(pid_t pid) {
    std::vector<Descriptor> descriptors;
    QStringList terminals;
    if (!descriptorsOf(pid, descriptors))
        return terminals;
    for (const Descriptor &each : descriptors) {
        const QString target = DeviceName::FromNative(each.target);
        // /dev/tty is any process's own terminal, whichever that is.
        const bool terminal =
            (target.startsWith(QLatin1String("/dev/tty")) && target != QLatin1String("/dev/tty")) ||
            (target.startsWith(QLatin1String("/dev/pts/")) && ptyIndex(target) >= 0);
        // Standard input, output and error are often the same terminal, which is then listed once.
        // The order is that of the descriptors; judgeNamed shows the first.
        if (terminal && !terminals.contains(target))
            terminals << target;
    }
    return terminals;
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF" (device
// numbers in hex).
QList<pid_t> FlockedBy(const struct stat &file) {
    QList<pid_t> holders;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return holders;
    // This is the file system that holds the device's node and the node's inode, not the device's
    // own number (st_rdev). Device 0:5 with inode 3 gives "00:05:3": two hex numbers of at least
    // two digits, then a decimal one.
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

QString DeviceOfLockName(const QString &lockFileName) {
    if (!lockFileName.startsWith(QLatin1String("LCK..")))
        return {};
    const QString name = lockFileName.mid(5);
    // "LCK..pts_2" tries /dev/pts_2 first and /dev/pts/2 second, so a device with a real
    // underscore in its name wins.
    for (const QString &candidate :
         {QStringLiteral("/dev/") + name,
          QStringLiteral("/dev/") + QString(name).replace(QLatin1Char('_'), QLatin1Char('/'))}) {
        // Names with ".." are refused, because ".._x" would turn into "/dev/../x" and lead out of
        // /dev.
        struct stat entry = {};
        if (!name.isEmpty() && !name.contains(QLatin1String("..")) &&
            ::stat(Native(candidate).constData(), &entry) == 0 && S_ISCHR(entry.st_mode))
            return candidate;
    }
    return {};
}

QString NotSerial(const char *what) {
    return QStringLiteral("not a serial device but %1; %2")
        .arg(QLatin1String(what), QLatin1String(kNameTheAdapter));
}

// Consoles and the pseudo-terminal multiplexer are character devices that
// answer as terminals, yet no display hangs on them.
const char *NotALineEnd(const struct stat &file) {
    // Linux device numbers decide, not names, so a renamed or linked node is still recognised.
    // Major 4 is shared: minors below 64 are consoles, while 64 is ttyS0 and passes.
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

QString HeldBy(const QList<DeviceUser> &users) {
    if (users.isEmpty())
        return QStringLiteral("held by another program (the system does not say which); close "
                              "it or choose another device");
    QStringList names;
    for (const DeviceUser &user : users)
        names << (user.madeIt ? QStringLiteral("%1, which made this pseudo-terminal")
                                    .arg(ProgramName(user.pid))
                              : ProgramName(user.pid));
    return QStringLiteral("held by another program: %1; close it or choose another device")
        .arg(names.join(QStringLiteral(", ")));
}

QString HeldBy(pid_t pid) {
    if (pid == ::getpid())
        return QStringLiteral("already open in this program (PID %1)").arg(::getpid());
    // Only the PID is known here, so nothing is claimed about who made a pseudo-terminal.
    return HeldBy(QList<DeviceUser>{DeviceUser{pid, false}});
}

QString HeldByFlock(const QList<pid_t> &holders) {
    QList<DeviceUser> users;
    for (pid_t pid : holders)
        users << DeviceUser{pid, false};
    return HeldBy(users);
}

// The exclusive flag is set, yet no program that this user can see has the
// device open: a program that has ended left it behind (a pseudo-terminal
// keeps it while its other end lives), or one of another user holds it.
QString LeftExclusive(const QString &device) {
    return QStringLiteral(
               "refused by the terminal's exclusive flag, though no program of this user has it "
               "open: a program that ended left the flag behind, or another user's program "
               "holds it; restart the program at the device's other end, or open it once as "
               "root (sudo lcdrx --com1 %1), which clears a flag that nobody holds")
        .arg(DeviceName::Shown(device));
}

QString NoPermission(const QString &device, const struct stat &file) {
    // getpwuid may reuse one buffer for its results. `account` stays good because the next lookup
    // is for the same user, and those for the file's owner are made only in the branch that
    // returns.
    const passwd *account = ::getpwuid(::geteuid());
    const QString user = AccountName(::geteuid());
    const group *owners = ::getgrgid(file.st_gid);
    const QString groupName =
        owners ? QString::fromLocal8Bit(owners->gr_name) : QString::number(file.st_gid);
    // Only the permission bits are kept, in octal with four digits: 0660, not 660.
    const QString mode =
        QString::number(file.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
    const bool pseudoTerminal = ptyIndex(device) >= 0;
    // Both bits are needed, as PortLock opens for reading and writing. Mode 0660 passes; 0620,
    // where the group may only write, does not, and joining the group would not help.
    const bool groupMayUse = (file.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayUse || file.st_gid == 0) {
        // Joining root's group would be no remedy but a hole.
        const QString who =
            groupMayUse
                ? QStringLiteral("its owner %1 and group root").arg(AccountName(file.st_uid))
                : QStringLiteral("its owner %1").arg(AccountName(file.st_uid));
        const QString remedy =
            pseudoTerminal
                ? QStringLiteral("a pseudo-terminal belongs to whoever made it; start lcdrx as "
                                 "%1, or have the program that made it give it to you")
                      .arg(AccountName(file.st_uid))
                : QStringLiteral("a udev rule can give it a group such as dialout");
        return QStringLiteral("no permission: %1 may be read and written only by %2 (mode %3); %4")
            .arg(DeviceName::Shown(device), who, mode, remedy);
    }
    if (!owners)
        return QStringLiteral("no permission: the device belongs to group %1, which has no name "
                              "on this system; ask the administrator to give it a group such as "
                              "dialout (a udev rule) and to add you to it")
            .arg(groupName);

    // Asked for 0 entries, getgroups only returns the count, and the second call fills the list.
    // The effective group is added because getgroups need not include it.
    std::vector<gid_t> session(size_t(std::max(::getgroups(0, nullptr), 0)));
    session.resize(size_t(std::max(::getgroups(int(session.size()), session.data()), 0)));
    session.push_back(::getegid());
    std::vector<gid_t> database;
    if (account) {
        // `count` goes in as the room and comes out as the number of groups. With 70 groups the
        // first call fails and sets it to 70, and the second has room for all.
        int count = 64;
        database.resize(size_t(count));
        if (::getgrouplist(account->pw_name, account->pw_gid, database.data(), &count) < 0) {
            database.resize(size_t(count));
            ::getgrouplist(account->pw_name, account->pw_gid, database.data(), &count);
        }
        database.resize(size_t(std::max(count, 0)));
    }
    // `session` holds what this process was given at login, `database` what the account has now.
    // If the session has the group already, membership is not what is lacking, so no remedy is
    // named.
    if (inGroups(file.st_gid, session))
        return QStringLiteral("no permission, though %1 belongs to group %2 that may use it")
            .arg(user, groupName);
    // Reached only when the session lacks the group: the account database has it, so a new login
    // is enough and usermod would change nothing.
    if (inGroups(file.st_gid, database))
        return QStringLiteral("no permission yet: %1 was added to group %2 after this session "
                              "began; log out and back in")
            .arg(user, groupName);
    return QStringLiteral("no permission: the device belongs to group %1; add yourself with "
                          "'sudo usermod -aG %1 %2', then log out and back in")
        .arg(groupName, user);
}

QString NoLockButWhat(const QString &path, const struct stat &entry) {
    QString what;
    // True only if `entry` came from lstat, as stat would describe the link's target instead.
    if (S_ISLNK(entry.st_mode)) {
        char target[4096];
        // The link may have gone or changed since `entry` was taken; if it cannot be read, the
        // sentence does without its target.
        const ssize_t n = ::readlink(Native(path).constData(), target, sizeof target);
        what = n > 0
                   ? QStringLiteral("a symbolic link to %1")
                         .arg(DeviceName::Shown(DeviceName::FromNative(QByteArray(target, int(n)))))
                   : QStringLiteral("a symbolic link");
    } else if (S_ISDIR(entry.st_mode)) {
        what = QStringLiteral("a folder");
    } else if (S_ISFIFO(entry.st_mode)) {
        what = QStringLiteral("a named pipe");
    } else if (S_ISCHR(entry.st_mode)) {
        what = QStringLiteral("a character device");
    } else if (S_ISBLK(entry.st_mode)) {
        what = QStringLiteral("a block device");
    } else if (S_ISSOCK(entry.st_mode)) {
        what = QStringLiteral("a socket");
    } else {
        what = QStringLiteral("no regular file");
    }
    return QStringLiteral("its lock file %1 is %2, of user %3, which no program writes as a "
                          "lock; it is left as it is: ask the administrator to remove it")
        .arg(DeviceName::Shown(path), what, AccountName(entry.st_uid));
}

} // namespace portlock
