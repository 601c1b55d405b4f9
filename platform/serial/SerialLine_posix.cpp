// The serial line on Unix: the device's own descriptor, opened and held by
// PortLock, set up with termios, read as bytes arrive and drained to the last
// bit before its settings are put back.
#include "DeviceNames.h"
#include "PortLock.h"
#include "SerialLine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Per poll at most this many blocks are taken; the rest waits in the operating
// system's queue, so what waits in memory stays bounded.
constexpr int kBlocksPerPoll = 64;
// How long a wait that may be stopped waits before it asks again.
constexpr qint64 kLookMs = 20;

speed_t speedOf(quint32 baud) {
    struct Speed {
        quint32 baud;
        speed_t code;
    };
    static constexpr Speed speeds[] = {
        {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (const Speed &speed : speeds)
        if (speed.baud == baud)
            return speed.code;
    return B0;
}

// The line as `settings` say, raw, from what the open found: every byte as
// it is, no echo, no signals, reads that wait for one byte (so that a read of
// nothing is the device's end).
termios setUp(const termios &found, const LineSettings &settings) {
    termios line = found;
    ::cfmakeraw(&line);
    line.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD;
    switch (settings.dataBits) {
    case 5:
        line.c_cflag |= CS5;
        break;
    case 6:
        line.c_cflag |= CS6;
        break;
    case 7:
        line.c_cflag |= CS7;
        break;
    default:
        line.c_cflag |= CS8;
        break;
    }
    if (settings.stopBits == 2)
        line.c_cflag |= CSTOPB;
    if (settings.parity != LineSettings::NoParity)
        line.c_cflag |= PARENB | (settings.parity == LineSettings::OddParity ? PARODD : 0);
    line.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (settings.flow == LineSettings::HardwareFlow)
        line.c_cflag |= CRTSCTS;
    else if (settings.flow == LineSettings::SoftwareFlow)
        line.c_iflag |= IXON | IXOFF;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    const speed_t speed = speedOf(settings.baudRate);
    ::cfsetospeed(&line, speed);
    ::cfsetispeed(&line, speed);
    return line;
}

// Whether a failed call says that the device has gone (an adapter unplugged,
// a terminal hung up).
bool goneBy(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

bool hungUp(int fd) {
    pollfd state{fd, POLLIN | POLLOUT, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void sleepFor(qint64 ms, const QDeadlineTimer &deadline) {
    const qint64 wait = std::min(ms, deadline.remainingTime());
    QThread::msleep(static_cast<unsigned long>(std::max<qint64>(wait, 1)));
}

// tcdrain on a thread of its own, waited for at most until `deadline`: the
// driver's wait may last as long as a stopped line pleases. On its own
// descriptor, so that the call may outlive the wait harmlessly; a discard
// (tcflush) ends it.
bool drainedBySystem(int fd, const QDeadlineTimer &deadline, const StopAsked &stop) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return true; // nothing better to wait with
    auto shared = std::make_shared<Shared>();
    std::thread([own, shared] {
        ::tcdrain(own);
        ::close(own);
        const std::lock_guard<std::mutex> hold(shared->mutex);
        shared->done = true;
        shared->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(shared->mutex);
    for (;;) {
        const qint64 wait = std::max<qint64>(std::min(kLookMs, deadline.remainingTime()), 1);
        if (shared->changed.wait_for(hold, std::chrono::milliseconds(wait),
                                     [&] { return shared->done; }))
            return true;
        if (deadline.hasExpired() || (stop && stop()))
            return false;
    }
}

// Whether the device is a UART of the kernel's serial core (the 8250/16550,
// the PL011 ...), whose line status is its register as it is now: the core
// names its type (TIOCGSERIAL), where a USB adapter's driver names none.
bool serialCoreUart(int fd) {
#ifdef TIOCGSERIAL
    serial_struct port{};
    return ::ioctl(fd, TIOCGSERIAL, &port) == 0 && port.type != PORT_UNKNOWN;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

// Until the terminal's output queue is empty, then until the transmitter is.
// A serial core UART's line status is asked (TIOCSERGETLSR, TEMT) until its
// FIFO and shift register are empty; anything else is left to the system's
// own wait (tcdrain: a USB adapter's driver asks its chip; a pseudo-terminal
// holds nothing back). Not TIOCSERGETLSR for all: a USB adapter's driver
// answers it from the status that the chip last sent with data, which need
// not be new.
bool drainDevice(int fd, const QDeadlineTimer &deadline, const StopAsked &stop) {
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        // About a millisecond a byte at 9600 baud, 8N1.
        sleepFor(std::min<qint64>(qint64(queued) + 1, kLookMs), deadline);
    }
#ifdef TIOCSERGETLSR
    if (serialCoreUart(fd))
        for (;;) {
            unsigned int status = 0;
            if (::ioctl(fd, TIOCSERGETLSR, &status) != 0)
                break;
            if (status & TIOCSER_TEMT)
                return true;
            if (deadline.hasExpired() || (stop && stop()))
                return false;
            sleepFor(1, deadline);
        }
#endif
    return drainedBySystem(fd, deadline, stop);
}
} // namespace

struct SerialLine::Device {
    PortLock lock;
    termios found{};
    std::unique_ptr<QSocketNotifier> readable;
    // Hung up: nothing more is asked of it but to let it go.
    bool gone = false;
    int fd() const { return lock.Descriptor(); }
};

SerialLine::SerialLine(QObject *owner) : Line(owner) {
    // The poll is armed by arriving data and runs pollingDelayMs later, so an
    // idle line costs no wake-ups at all.
    poll.setSingleShot(true);
    poll.setTimerType(Qt::CoarseTimer);
    QObject::connect(&poll, &QTimer::timeout, this, [this] { Poll(); });
}

SerialLine::~SerialLine() {
    Close();
}

bool SerialLine::IsOpen() const {
    return device != nullptr;
}

bool SerialLine::Open(const QString &named, const LineSettings &with, int timeoutMs) {
    if (IsOpen())
        return true;
    error.clear();
    notice.clear();
    settings = with;
    closeDrainMs = std::max(timeoutMs, 0);
    if (speedOf(settings.baudRate) == B0) {
        error = QStringLiteral("cannot be set to %1 baud").arg(settings.baudRate);
        return false;
    }
    auto opening = std::make_unique<Device>();
    if (!opening->lock.Acquire(DeviceName::Resolved(named),
                               QDir::cleanPath(QFileInfo(named).absoluteFilePath()))) {
        error = opening->lock.LastError();
        return false;
    }
    const int fd = opening->fd();
    if (::tcgetattr(fd, &opening->found) != 0) {
        error =
            QStringLiteral("cannot be set up (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const termios line = setUp(opening->found, settings);
    if (::tcsetattr(fd, TCSANOW, &line) != 0) {
        error =
            QStringLiteral("cannot be set up (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The kernel has raised DTR and RTS in its open; they go back to what the
    // settings say. A port without modem lines (a pseudo-terminal) refuses;
    // it is open all the same.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ::ioctl(fd, settings.dtrOnOpen ? TIOCMBIS : TIOCMBIC, &dtr);
    ::ioctl(fd, TIOCMBIC, &rts);
    opening->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(opening->readable.get(), &QSocketNotifier::activated, this,
                     [this] { ArmPoll(); });
    notice = opening->lock.TakenOver().join(QStringLiteral("; "));
    device = std::move(opening);
    return true;
}

void SerialLine::Close() {
    poll.stop();
    lossPending = false;
    if (!device)
        return;
    std::unique_ptr<Device> closing = std::move(device);
    closing->readable.reset();
    const int fd = closing->fd();
    if (!closing->gone) {
        // Every byte on the wire before the line is set back; what cannot
        // leave in time is thrown away rather than sent with other settings.
        if (!drainDevice(fd, QDeadlineTimer(qint64(closeDrainMs)), {}))
            ::tcflush(fd, TCOFLUSH);
        ::tcsetattr(fd, TCSANOW, &closing->found);
    }
    // The device, then its lock files.
    closing->lock.Release();
}

bool SerialLine::Send(const QByteArray &bytes, int timeoutMs, const StopAsked &stop) {
    if (!device)
        return false;
    if (bytes.isEmpty())
        return true;
    QPointer<SerialLine> self = this;
    const QDeadlineTimer deadline(qint64(std::max(timeoutMs, 0)));
    const int fd = device->fd();
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (wrote > 0) {
            at += wrote;
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (goneBy(errno) || hungUp(fd))
                LoseLater();
            break;
        }
        // The system's queue is full: wait for room, taking what arrives.
        if (deadline.hasExpired() || (stop && stop()))
            break;
        pollfd state{fd, POLLOUT | POLLIN, 0};
        const qint64 wait = std::max<qint64>(1, stop ? std::min(kLookMs, deadline.remainingTime())
                                                     : deadline.remainingTime());
        if (::poll(&state, 1, int(wait)) < 0 && errno != EINTR)
            break;
        if (state.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            LoseLater();
            break;
        }
        if (state.revents & POLLIN) {
            Poll();
            // A receiver may close the line, or destroy it.
            if (!self || !device || device->fd() != fd)
                return false;
        }
    }
    if (at == bytes.size())
        return true;
    // Nothing of an unfinished send may trickle out after a later command.
    if (self && device && !device->gone)
        ::tcflush(fd, TCOFLUSH);
    return false;
}

bool SerialLine::Drain(int timeoutMs, const StopAsked &stop) {
    if (!device || device->gone)
        return false;
    if (drainDevice(device->fd(), QDeadlineTimer(qint64(std::max(timeoutMs, 0))), stop))
        return true;
    // What the system still holds goes too: it would go out late, or with the
    // settings put back.
    ::tcflush(device->fd(), TCOFLUSH);
    return false;
}

void SerialLine::ArmPoll() {
    // The descriptor stays readable until the poll has read it: not asked
    // again meanwhile.
    if (device && device->readable)
        device->readable->setEnabled(false);
    if (!poll.isActive())
        poll.start(int(settings.pollingDelayMs));
}

void SerialLine::Poll() {
    if (!device || device->gone)
        return;
    QPointer<SerialLine> self = this;
    const int fd = device->fd();
    QByteArray block(qsizetype(std::max(settings.blockSize, 1u)), Qt::Uninitialized);
    int blocks = 0;
    for (; blocks < kBlocksPerPoll; ++blocks) {
        const ssize_t got = ::read(fd, block.data(), size_t(block.size()));
        if (got < 0 && errno == EINTR) {
            --blocks;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0) {
            // Reads wait for a byte: nothing at all, or a failure, is the end
            // of the device.
            LoseLater();
            return;
        }
        if (OnReceived)
            OnReceived(block.left(qsizetype(got)));
        if (!self || !device || device->fd() != fd)
            return;
    }
    if (blocks == kBlocksPerPoll)
        ArmPoll(); // more may wait: the event loop runs first
    else if (device->readable)
        device->readable->setEnabled(true);
}

void SerialLine::LoseLater() {
    if (!device || lossPending)
        return;
    device->gone = true;
    if (device->readable)
        device->readable->setEnabled(false);
    lossPending = true;
    // Never from inside a send, nor from inside the receive handler's caller.
    const auto lose = [this] { Lose(); };
    QMetaObject::invokeMethod(this, lose, Qt::QueuedConnection);
}

void SerialLine::Lose() {
    if (!lossPending || !device)
        return;
    Close();
    if (OnLost)
        OnLost(QString()); // the window tells it by its lamp
}
