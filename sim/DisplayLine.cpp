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
#include <termios.h>
#include <unistd.h>

namespace {
// Whether a process other than this one has `device` open.
bool openElsewhere(const QByteArray &device) {
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid == self || pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd/").arg(pid);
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

namespace {
// What one turn of the event loop takes at most, so that a sender that
// writes without end cannot keep the simulator from its other work.
constexpr qint64 kMostAtOnce = 64 * 1024;
// Paced, bytes are taken in batches at most this often.
constexpr qint64 kBatchNs = 20 * 1000 * 1000;
} // namespace

DisplayLine::DisplayLine(QObject *parent) : LineEnd(parent) {
    paceTimer.setSingleShot(true);
    paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&paceTimer, &QTimer::timeout, this, &DisplayLine::TakeAtPace);
    clock.start();
}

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

bool DisplayLine::Open() {
    char name[256] = {};
    if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0) {
        lastError = QStringLiteral("cannot make a pseudo-terminal: ") +
                    QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The line starts at the module's 9600 baud, as a port set up beforehand
    // (stty) would: a program that writes to it without setting it up is
    // read as the module reads it.
    termios line{};
    if (::tcgetattr(terminal, &line) == 0) {
        ::cfsetispeed(&line, B9600);
        ::cfsetospeed(&line, B9600);
        ::tcsetattr(terminal, TCSANOW, &line);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Neither end goes to the program: it opens the terminal side by its name.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    path = QString::fromLocal8Bit(name);
    notifier = new QSocketNotifier(master, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &DisplayLine::TakeAtPace);
    closings = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (closings >= 0 &&
        ::inotify_add_watch(closings, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        closingNotifier = new QSocketNotifier(closings, QSocketNotifier::Read);
        connect(closingNotifier, &QSocketNotifier::activated, this, [this] {
            char events[4096];
            while (::read(closings, events, sizeof events) > 0) {
            }
            ClearLeftExclusive();
        });
    }
    return true;
}

void DisplayLine::ClearLeftExclusive() {
    int exclusive = 0;
    if (terminal < 0 || ::ioctl(terminal, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return;
    if (!openElsewhere(QFile::encodeName(path)))
        ::ioctl(terminal, TIOCNXCL);
}

void DisplayLine::ReadAvailable() {
    // More than the system's queue of a pseudo-terminal holds, yet bounded,
    // should something that outlived the program write on.
    bool drained = false;
    if (master >= 0)
        pace.Took(Take(4 * kMostAtOnce, &drained), drained);
}

void DisplayLine::TakeAtPace() {
    if (master < 0)
        return;
    bool drained = false;
    const qint64 now = clock.nsecsElapsed();
    const qint64 due = paced ? pace.Due(now, Settings()) : -1;
    if (due < 0) {
        // No pace to keep: the line is read whenever it has something.
        Take(kMostAtOnce, &drained);
        notifier->setEnabled(true);
        return;
    }
    pace.Took(due > 0 ? Take(qMin(due, kMostAtOnce), &drained) : 0, drained);
    notifier->setEnabled(drained);
    if (!drained)
        paceTimer.start(int(qMax(pace.NextIn(now), kBatchNs) / 1000000));
}

qint64 DisplayLine::Take(qint64 most, bool *drained) {
    QByteArray got;
    char chunk[4096];
    *drained = false;
    while (got.size() < most) {
        const ssize_t n =
            ::read(master, chunk, size_t(qMin<qint64>(sizeof chunk, most - got.size())));
        if (n > 0) {
            got.append(chunk, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        *drained = true;
        break;
    }
    if (!got.isEmpty())
        emit Arrived(got);
    return got.size();
}

namespace {
int baudOf(speed_t speed) {
    struct Known {
        speed_t code;
        int baud;
    };
    static constexpr Known kSpeeds[] = {
        {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
        {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
        {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
        {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
        {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
        {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
        {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
        {B3500000, 3500000}, {B4000000, 4000000}};
    for (const Known &known : kSpeeds)
        if (known.code == speed)
            return known.baud;
    return 0;
}
} // namespace

LineSettings DisplayLine::Settings() const {
    LineSettings settings;
    termios line{};
    if (terminal < 0 || ::tcgetattr(terminal, &line) != 0)
        return settings;
    // What the program sends with is its output speed.
    settings.Speed = baudOf(::cfgetospeed(&line));
    switch (line.c_cflag & CSIZE) {
    case CS5:
        settings.DataBits = 5;
        break;
    case CS6:
        settings.DataBits = 6;
        break;
    case CS7:
        settings.DataBits = 7;
        break;
    default:
        settings.DataBits = 8;
        break;
    }
    if (line.c_cflag & PARENB) {
        const bool odd = line.c_cflag & PARODD;
#ifdef CMSPAR
        if (line.c_cflag & CMSPAR)
            settings.Parity = odd ? 'M' : 'S';
        else
#endif
            settings.Parity = odd ? 'O' : 'E';
    }
    settings.StopBits = (line.c_cflag & CSTOPB) ? 2 : 1;
    return settings;
}

bool ByteLog::Open(const QString &fileName) {
    file.setFileName(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        lastError = QStringLiteral("cannot write the log %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

void ByteLog::Write(const QByteArray &bytes) {
    if (!file.isOpen())
        return;
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                         QLatin1Char(' ') + HexBytes(bytes) + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.flush();
}
