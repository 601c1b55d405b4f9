/*
 * Opens a pseudo-terminal pair and gives tests the display's end, while the program under test
 * opens the other end by its path. Both descriptors turn to -1 when closed, and Read and Write
 * look for that on the master, so after CloseDisplayEnd they return at once with nothing. The
 * master never blocks: Read waits in short polls, and Write stops when the buffer is full. The
 * free functions judge a port by its speed or exclusive flag and build lock file names from its
 * path.
 */
#include "Pty.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

Pty::Pty() {
    char name[256] = {};
    if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    path = QString::fromLocal8Bit(name);
}

Pty::~Pty() {
    CloseDisplayEnd();
    if (terminal >= 0)
        ::close(terminal);
}

QByteArray Pty::Read(int timeoutMs, int expected, int quietMs) {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    qint64 lastByte = 0;
    while (master >= 0 && clock.elapsed() < timeoutMs) {
        if (expected >= 0 && got.size() >= expected)
            break;
        // Silence counts only after a first byte; until then the whole timeout applies. With one
        // byte at 40 ms and quietMs at 100, the loop ends near 140 ms.
        if (expected < 0 && !got.isEmpty() && clock.elapsed() - lastByte >= quietMs)
            break;
        pollfd ready{master, POLLIN, 0};
        ::poll(&ready, 1, 10);
        char chunk[4096];
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, int(n));
            lastByte = clock.elapsed();
        }
    }
    return got;
}

qint64 Pty::Write(const QByteArray &bytes) {
    qint64 done = 0;
    while (master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

termios Pty::Settings() const {
    termios settings{};
    // The master side answers with the terminal side's settings.
    ::tcgetattr(terminal >= 0 ? terminal : master, &settings);
    return settings;
}

void Pty::ResetExclusive() {
    ::ioctl(terminal, TIOCNXCL);
}

bool Pty::Exclusive() const {
    int exclusive = 0;
    return ::ioctl(terminal, TIOCGEXCL, &exclusive) == 0 && exclusive;
}

bool ExclusiveFlag(const QString &device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The kernel refuses an exclusive terminal to an ordinary user with EBUSY, so this failed open
    // is itself the answer. Any other failure, such as an absent device, counts as not exclusive.
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
    ::close(fd);
    return set;
}

void Pty::CloseTerminalSide() {
    if (terminal >= 0)
        ::close(terminal);
    terminal = -1;
}

void Pty::CloseDisplayEnd() {
    if (master >= 0)
        ::close(master);
    master = -1;
}

bool AtLineSpeed(const Pty &pty) {
    const termios line = pty.Settings();
    return cfgetospeed(&line) == B9600;
}

QString OwnName(const QString &base) {
    return QStringLiteral("%1-lcdrx-%2").arg(base).arg(::getpid());
}

QString LockNameOf(const QString &device) {
    return device.mid(int(qstrlen("/dev/"))).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString LockFileOf(const QString &device) {
    return QStringLiteral("/var/lock/LCK..") + LockNameOf(device);
}
