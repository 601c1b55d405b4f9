// The serial line on Windows, over Qt Serial Port: the system keeps a port to
// one program; before the port is closed (and its settings put back) the
// driver is waited for until it has sent every byte.
#include "DeviceNames.h"
#include "PortLock.h"
#include "SerialLine.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <windows.h>

namespace {
// Per poll at most this many blocks are taken; the rest waits in the operating
// system's queue, so what waits in memory stays bounded.
constexpr int kBlocksPerPoll = 64;
// How long a wait that may be stopped waits before it asks again.
constexpr qint64 kLookMs = 20;

// Why the serial library could not open a device: the system alone decides.
QString libraryRefusal(const QSerialPort &port) {
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device; plug the adapter in, or name the right one");
    case QSerialPort::PermissionError:
        return QStringLiteral("held by another program, or no permission (%1); close the other "
                              "program or choose another device")
            .arg(port.errorString());
    default:
        return QStringLiteral("cannot be opened (%1)").arg(port.errorString());
    }
}

// FlushFileBuffers on a thread of its own, waited for at most until
// `deadline`: it waits as long as the driver pleases. On its own handle, so
// that the call may outlive the wait; a purge ends it.
bool flushedBySystem(HANDLE port, const QDeadlineTimer &deadline, const StopAsked &stop) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), port, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return true; // nothing better to wait with
    auto shared = std::make_shared<Shared>();
    std::thread([own, shared] {
        FlushFileBuffers(own);
        CloseHandle(own);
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

// The driver's output queue, asked until it is empty; then the driver waited
// for until the last byte has left.
bool drainDevice(QSerialPort &device, const QDeadlineTimer &deadline, const StopAsked &stop) {
    const HANDLE handle = device.handle();
    for (;;) {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(handle, &errors, &status) || status.cbOutQue == 0)
            break;
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        const qint64 wait =
            std::min<qint64>({qint64(status.cbOutQue) + 1, kLookMs, deadline.remainingTime()});
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(wait, 1)));
    }
    return flushedBySystem(handle, deadline, stop);
}

void discardOutput(QSerialPort &device) {
    PurgeComm(device.handle(), PURGE_TXABORT | PURGE_TXCLEAR);
    device.clear(QSerialPort::Output);
}
} // namespace

struct SerialLine::Device {
    PortLock lock;
    std::unique_ptr<QSerialPort> port;
    bool gone = false;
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
    const QString name = DeviceName::Resolved(named);
    auto opening = std::make_unique<Device>();
    if (!opening->lock.Acquire(name, named)) {
        error = opening->lock.LastError();
        return false;
    }
    opening->port = std::make_unique<QSerialPort>();
    QSerialPort &port = *opening->port;
    port.setPortName(name);
    port.setBaudRate(qint32(settings.baudRate));
    port.setDataBits(QSerialPort::DataBits(settings.dataBits));
    port.setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port.setParity(settings.parity == LineSettings::OddParity    ? QSerialPort::OddParity
                   : settings.parity == LineSettings::EvenParity ? QSerialPort::EvenParity
                                                                 : QSerialPort::NoParity);
    port.setFlowControl(settings.flow == LineSettings::HardwareFlow   ? QSerialPort::HardwareControl
                        : settings.flow == LineSettings::SoftwareFlow ? QSerialPort::SoftwareControl
                                                                      : QSerialPort::NoFlowControl);
    // Qt's own read buffer grows without bound unless it is limited.
    port.setReadBufferSize(qint64(std::max(settings.blockSize, 1u)) * kBlocksPerPoll);
    if (!port.open(QIODevice::ReadWrite)) {
        error = libraryRefusal(port);
        return false;
    }
    port.setDataTerminalReady(settings.dtrOnOpen);
    port.setRequestToSend(false);
    port.clearError();
    notice = opening->lock.TakenOver().join(QStringLiteral("; "));
    QObject::connect(&port, &QSerialPort::errorOccurred, this,
                     [this](QSerialPort::SerialPortError failure) {
                         // Only the device's disappearance counts as a lost line.
                         if (failure == QSerialPort::ResourceError)
                             LoseLater();
                     });
    QObject::connect(&port, &QSerialPort::readyRead, this, [this] { ArmPoll(); });
    device = std::move(opening);
    return true;
}

void SerialLine::Close() {
    poll.stop();
    lossPending = false;
    if (!device)
        return;
    std::unique_ptr<Device> closing = std::move(device);
    QSerialPort &port = *closing->port;
    port.disconnect(this);
    if (!closing->gone) {
        // Qt's close puts the old settings back: every byte on the wire first.
        if (port.bytesToWrite() > 0)
            port.waitForBytesWritten(closeDrainMs);
        if (port.bytesToWrite() > 0 || !drainDevice(port, QDeadlineTimer(qint64(closeDrainMs)), {}))
            discardOutput(port);
    }
    port.close();
    closing->port.reset();
    closing->lock.Release();
}

bool SerialLine::Send(const QByteArray &bytes, int timeoutMs, const StopAsked &stop) {
    if (!device)
        return false;
    if (bytes.isEmpty())
        return true;
    QPointer<SerialLine> self = this;
    QSerialPort *sending = device->port.get();
    // A wait gives up at once while the read buffer is full, so what has
    // arrived meanwhile is taken first.
    const bool sent = WriteWithin(
        *sending, bytes, QDeadlineTimer(qint64(timeoutMs)),
        [&](bool wrote) {
            if (wrote)
                return true;
            if (!self || !device || device->port.get() != sending)
                return false;
            const QSerialPort::SerialPortError failure = sending->error();
            if (failure != QSerialPort::NoError && failure != QSerialPort::TimeoutError)
                return false;
            if (sending->bytesAvailable() > 0)
                Poll();
            return self && device && device->port.get() == sending;
        },
        stop);
    // Nothing of an unfinished send may trickle out after a later command.
    if (!sent && self && device && device->port.get() == sending && sending->isOpen())
        discardOutput(*sending);
    return sent;
}

bool SerialLine::Drain(int timeoutMs, const StopAsked &stop) {
    if (!device || device->gone || device->port->bytesToWrite() != 0)
        return false;
    if (drainDevice(*device->port, QDeadlineTimer(qint64(std::max(timeoutMs, 0))), stop))
        return true;
    discardOutput(*device->port);
    return false;
}

void SerialLine::ArmPoll() {
    if (!poll.isActive())
        poll.start(int(settings.pollingDelayMs));
}

void SerialLine::Poll() {
    QPointer<SerialLine> self = this;
    for (int block = 0; block < kBlocksPerPoll && device && device->port->bytesAvailable() > 0;
         ++block) {
        const QByteArray data = device->port->read(qint64(settings.blockSize));
        if (data.isEmpty())
            break;
        if (OnReceived)
            OnReceived(data);
        if (!self)
            return;
    }
    if (device && device->port->bytesAvailable() > 0)
        ArmPoll();
}

void SerialLine::LoseLater() {
    if (!device || lossPending)
        return;
    device->gone = true;
    lossPending = true;
    // Not from inside Qt's own call: the port is closed once that has returned.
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
