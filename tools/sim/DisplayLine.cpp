/*
 * Makes a pseudo-terminal and turns the bytes written to its terminal end into signals, read from
 * the master end as the event loop finds them. The object keeps the terminal end open too, so the
 * line outlasts the programs that open and close it by name. An inotify watch on closings lets it
 * lift exclusive mode once nobody else holds the device. The log is separate: it appends the bytes
 * it is given as hex lines with the time.
 */
#include "DisplayLine.h"

#include "TerminalPanel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Whether a process other than this one has `device` open.
bool openElsewhere(const QByteArray &device) {
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // This process holds the terminal end itself, so counting it would make the answer true
        // every time.
        if (pid == self || pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd/").arg(pid);
        // Links to devices are listed only with QDir::System. A process whose folder cannot be
        // read gives an empty list and counts as not having the device open.
        for (const QString &fd : QDir(fdDir).entryList(QDir::Files | QDir::System)) {
            char target[4096];
            const ssize_t n =
                ::readlink(QFile::encodeName(fdDir + fd).constData(), target, sizeof target);
            if (n > 0 && QByteArray(target, int(n)) == device)
                return true;
        }
    }
    return false;
}
} // namespace

DisplayLine::DisplayLine(QObject *parent) : QObject(parent) {}

// The notifiers go before the descriptors they watch are closed.
DisplayLine::~DisplayLine() {
    delete notifier;
    delete closingNotifier;
    if (closings >= 0)
        ::close(closings);
    if (master >= 0)
        ::close(master);
    if (terminal >= 0)
        ::close(terminal);
}

bool DisplayLine::Open(QString *error) {
    char name[256] = {};
    if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("cannot make a pseudo-terminal: ") +
                 QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Neither end goes to the program: it opens the terminal side by its name.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    path = QString::fromLocal8Bit(name);
    notifier = new QSocketNotifier(master, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &DisplayLine::ReadAvailable);
    // Open still succeeds without inotify; only the clearing of exclusive mode is lost.
    closings = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (closings >= 0 &&
        ::inotify_add_watch(closings, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        closingNotifier = new QSocketNotifier(closings, QSocketNotifier::Read);
        connect(closingNotifier, &QSocketNotifier::activated, this, [this] {
            char events[4096];
            // What the events say does not matter, but they must be read to the end, or the
            // notifier would fire again at once.
            while (::read(closings, events, sizeof events) > 0) {
            }
            ClearLeftExclusive();
        });
    }
    return true;
}

// Exclusive mode lasts as long as the terminal is open somewhere, and here it stays open. Left set
// by a program that has ended, it would make the next ordinary open fail with EBUSY.
void DisplayLine::ClearLeftExclusive() {
    int exclusive = 0;
    if (terminal < 0 || ::ioctl(terminal, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return;
    if (!openElsewhere(QFile::encodeName(path)))
        ::ioctl(terminal, TIOCNXCL);
}

void DisplayLine::ReadAvailable() {
    if (master < 0)
        return;
    QByteArray got;
    char chunk[4096];
    // The master does not block, so the loop ends when nothing is waiting, and all that was read
    // goes out in one signal.
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!got.isEmpty())
        emit Arrived(got);
}

bool ByteLog::Open(const QString &fileName, QString *error) {
    file.setFileName(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the log %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

// Without an opened log this does nothing, so the caller need not ask first.
void ByteLog::Write(const QByteArray &bytes) {
    if (!file.isOpen())
        return;
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                         QLatin1Char(' ') + HexBytes(bytes) + QLatin1Char('\n');
    file.write(line.toUtf8());
    // Flushed at each write, so the file can be followed while the simulator runs.
    file.flush();
}
