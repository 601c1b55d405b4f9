#include "SerialLine.h"
#include "DeviceNames.h"
#include "PortLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {
// Per poll at most this many blocks are taken; the rest waits in the operating
// system's queue, so what waits in memory stays bounded.
constexpr int kBlocksPerPoll = 64;

// Why the serial library could not open a device that the checks before it let
// through (on Windows, where the system alone decides, that is every refusal).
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
} // namespace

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

bool SerialLine::Open(const QString &named, const LineSettings &with, int) {
    if (IsOpen())
        return true;
    settings = with;
    error.clear();
    notice.clear();
    const QString device = DeviceName::Resolved(named);
    // Taken first, so that the serial library's lock file and exclusive open
    // come on top of the checks of every other convention.
    auto taken = std::make_unique<PortLock>();
    if (!taken->Acquire(device, QDir::cleanPath(QFileInfo(named).absoluteFilePath()))) {
        error = taken->LastError();
        return false;
    }
    auto *opened = new QSerialPort(this);
    // By the resolved name, which the library's lock file is named after.
    opened->setPortName(device);
    opened->setBaudRate(qint32(settings.baudRate));
    opened->setDataBits(QSerialPort::DataBits(settings.dataBits));
    opened->setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    opened->setParity(settings.parity == LineSettings::OddParity    ? QSerialPort::OddParity
                      : settings.parity == LineSettings::EvenParity ? QSerialPort::EvenParity
                                                                    : QSerialPort::NoParity);
    opened->setFlowControl(
        settings.flow == LineSettings::HardwareFlow   ? QSerialPort::HardwareControl
        : settings.flow == LineSettings::SoftwareFlow ? QSerialPort::SoftwareControl
                                                      : QSerialPort::NoFlowControl);
    // Qt's own read buffer grows without bound unless it is limited.
    opened->setReadBufferSize(qint64(settings.blockSize) * kBlocksPerPoll);
    if (!opened->open(QIODevice::ReadWrite)) {
        error = libraryRefusal(*opened);
        delete opened;
        return false;
    }
    // Modem lines stay inactive. A port without them (a pseudo-terminal) says
    // "Inappropriate ioctl for device" here; it is open all the same.
    opened->setDataTerminalReady(settings.dtrOnOpen);
    opened->setRequestToSend(false);
    opened->clearError();
    port = opened;
    notice = taken->TakenOver().join(QStringLiteral("; "));
    lock = std::move(taken);
    QObject::connect(port, &QSerialPort::errorOccurred, this,
                     [this](QSerialPort::SerialPortError failure) { OnPortError(failure); });
    QObject::connect(port, &QSerialPort::readyRead, this, [this] { ArmPoll(); });
    return true;
}

void SerialLine::Close() {
    poll.stop();
    lossPending = false;
    if (!port)
        return;
    QSerialPort *closing = port;
    port = nullptr;
    closing->disconnect(this);
    closing->close();
    delete closing;
    // Only once the library's own descriptor is closed.
    lock.reset();
}

bool SerialLine::Send(const QByteArray &bytes, int timeoutMs, const StopAsked &stop) {
    if (!port)
        return false;
    if (bytes.isEmpty())
        return true;
    QPointer<SerialLine> self = this;
    QPointer<QSerialPort> sending = port;
    // A wait gives up at once while the read buffer is full, so what has
    // arrived meanwhile is taken first.
    const bool sent = WriteWithin(
        *port, bytes, QDeadlineTimer(qint64(timeoutMs)),
        [&](bool wrote) {
            if (wrote)
                return true;
            const QSerialPort::SerialPortError failure = sending->error();
            if (failure != QSerialPort::NoError && failure != QSerialPort::TimeoutError)
                return false;
            if (sending->bytesAvailable() > 0)
                Poll();
            return bool(self);
        },
        stop);
    // Nothing of an unfinished send may trickle out after a later command.
    if (!sent && sending && sending->isOpen())
        sending->clear(QSerialPort::Output);
    return sent;
}

bool SerialLine::Drain(int timeoutMs, const StopAsked &stop) {
    if (!port || port->bytesToWrite() != 0)
        return false;
    if (DrainDevice(*port, timeoutMs, stop))
        return true;
    if (stop && stop())
        port->clear(QSerialPort::Output); // what the system still holds goes too
    return false;
}

void SerialLine::ArmPoll() {
    if (!poll.isActive())
        poll.start(int(settings.pollingDelayMs));
}

void SerialLine::Poll() {
    QPointer<SerialLine> self = this;
    for (int block = 0; block < kBlocksPerPoll && port && port->bytesAvailable() > 0; ++block) {
        const QByteArray data = port->read(settings.blockSize);
        if (data.isEmpty())
            break;
        if (OnReceived)
            OnReceived(data);
        if (!self)
            return;
    }
    if (port && port->bytesAvailable() > 0)
        ArmPoll();
}

void SerialLine::OnPortError(int failure) {
    // Only the device's disappearance counts as a lost line; a pseudo-terminal's
    // missing modem lines and a timed-out wait do not.
    const bool failedIo = failure == QSerialPort::ResourceError ||
                          failure == QSerialPort::ReadError || failure == QSerialPort::WriteError;
    if (!failedIo || lossPending || !DeviceGone(failure))
        return;
    lossPending = true;
    // Not from inside Qt's own call: the port is closed once that has returned.
    const auto lose = [this] { Lose(); };
    QMetaObject::invokeMethod(this, lose, Qt::QueuedConnection);
}

void SerialLine::Lose() {
    if (!lossPending || !port)
        return;
    Close();
    if (OnLost)
        OnLost(QString()); // the window tells it by its lamp
}
