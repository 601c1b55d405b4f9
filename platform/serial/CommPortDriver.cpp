#include "CommPortDriver.h"
#include "NetworkLink.h"
#include "PortLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QSerialPort>

#include <array>

namespace {
// Per poll at most this many blocks are taken; the rest waits in the operating
// system's queue, so what waits in memory stays bounded.
constexpr int kBlocksPerPoll = 64;

QSerialPort::BaudRate baudRate(TComPortBaudRate) {
    return QSerialPort::Baud9600;
}
QSerialPort::DataBits dataBits(TComPortDataBits) {
    return QSerialPort::Data8;
}
QSerialPort::StopBits stopBits(TComPortStopBits) {
    return QSerialPort::OneStop;
}
QSerialPort::Parity parity(TComPortParity) {
    return QSerialPort::NoParity;
}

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

QString TPortDevices::Device(TComPortNumber number) const {
    const QString &chosen = named.at(number);
    return chosen.isEmpty() ? TCommPortDriver::SystemDeviceName(number) : chosen;
}

QString TCommPortDriver::WindowsPortName(const QString &device) {
    QString name = device;
    for (const QLatin1String prefix : {QLatin1String("\\\\.\\"), QLatin1String("//./")})
        if (name.startsWith(prefix))
            name.remove(0, prefix.size());
    // The system's device names know no case.
    return name.toUpper();
}

QString TPortDevices::Hint(TComPortNumber number) const {
    const QString named = Device(number);
    QString hint = QStringLiteral("%1 = %2").arg(PortName(number), PortLock::Shown(named));
    // A server's address leads to no file; a name that leads nowhere is told once.
    if (LooksLikeAddress(named))
        return hint;
    const QString real = TCommPortDriver::ResolveDeviceName(named);
    if (real != named && QFileInfo::exists(real))
        hint += QStringLiteral(" (%1)").arg(PortLock::Shown(real));
    return hint;
}

TCommPortDriver::TCommPortDriver(QObject *owner, const TPortDevices &devices)
    : QObject(owner), devices(devices) {
    // The poll is armed by arriving data and runs ComPortPollingDelay later, so
    // an idle link costs no wake-ups at all.
    poll.setSingleShot(true);
    poll.setTimerType(Qt::CoarseTimer);
    connect(&poll, &QTimer::timeout, this, &TCommPortDriver::Poll);
}

TCommPortDriver::~TCommPortDriver() {
    Close();
}

bool TCommPortDriver::Open() {
    if (IsOpen())
        return true;
    lastError.clear();
    lastNotice.clear();
    const QString named = devices.Device(ComPort);
    if (LooksLikeAddress(named))
        return OpenNetwork(named);
    const QString device = ResolveDeviceName(named);
    // Taken first, so that the serial library's lock file and exclusive open
    // come on top of the checks of every other convention.
    auto taken = std::make_unique<PortLock>();
    if (!taken->Acquire(device, QDir::cleanPath(QFileInfo(named).absoluteFilePath()))) {
        lastError = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), taken->LastError());
        return false;
    }
    auto *opened = new QSerialPort(this);
    // By the resolved name, which the library's lock file is named after.
    opened->setPortName(device);
    opened->setBaudRate(baudRate(ComPortSpeed));
    opened->setDataBits(dataBits(ComPortDataBits));
    opened->setStopBits(stopBits(ComPortStopBits));
    opened->setParity(parity(ComPortParity));
    // hhNONE and shNONE: no flow control of either kind.
    opened->setFlowControl(QSerialPort::NoFlowControl);
    // Qt's own read buffer grows without bound unless it is limited.
    opened->setReadBufferSize(qint64(ComPortInBufSize) * kBlocksPerPoll);
    if (!opened->open(QIODevice::ReadWrite)) {
        lastError = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), libraryRefusal(*opened));
        delete opened;
        return false;
    }
    // Modem lines stay inactive. A port without them (a pseudo-terminal) says
    // "Inappropriate ioctl for device" here; it is open all the same.
    opened->setDataTerminalReady(EnableDTROnOpen);
    opened->setRequestToSend(false);
    opened->clearError();
    port = opened;
    if (!taken->TakenOver().isEmpty())
        lastNotice = QStringLiteral("%1: %2").arg(devices.Hint(ComPort),
                                                  taken->TakenOver().join(QStringLiteral("; ")));
    lock = std::move(taken);
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { OnPortError(error); });
    connect(port, &QSerialPort::readyRead, this, &TCommPortDriver::ArmPoll);
    return true;
}

bool TCommPortDriver::OpenNetwork(const QString &url) {
    const NetworkAddress address = ParseAddress(url);
    const TNetworkLinkMade made =
        address.error.isEmpty() ? MakeNetworkLink() : TNetworkLinkMade{nullptr, address.error};
    if (!made.link) {
        lastError = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), made.error);
        return false;
    }
    TNetworkLink *link = made.link;
    QPointer<TCommPortDriver> self = this;
    bool opened = false;
    QString failure;
    {
        QEventLoop wait;
        link->OnOpened = [&] {
            opened = true;
            wait.quit();
        };
        link->OnFailed = [&](const QString &why) {
            failure = why;
            wait.quit();
        };
        // The link gives its outcome within its own bound; this one only
        // makes sure that no wait outlasts it.
        QTimer::singleShot(2 * int(OutputTimeout), &wait, &QEventLoop::quit);
        link->Open(address, int(OutputTimeout));
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        link->OnOpened = nullptr;
        link->OnFailed = nullptr;
    }
    if (!self || !opened || !link->IsOpen()) {
        link->Dispose();
        if (self)
            lastError = QStringLiteral("%1: %2").arg(
                devices.Hint(ComPort),
                failure.isEmpty() ? QStringLiteral("no answer in time") : failure);
        return false;
    }
    network = link;
    network->OnReceived = [this](const QByteArray &bytes) { Deliver(bytes); };
    // Called from the event loop, never from inside a send: as a device that is gone.
    network->OnLost = [this](const QString &) {
        lossPending = true;
        LoseLink();
    };
    return true;
}

// What the server sent, in blocks of at most ComPortInBufSize bytes, as the
// poll hands a port's.
void TCommPortDriver::Deliver(const QByteArray &bytes) {
    QPointer<TCommPortDriver> self = this;
    for (qsizetype at = 0; at < bytes.size() && self && OnReceiveData;
         at += qsizetype(ComPortInBufSize)) {
        const QByteArray block = bytes.mid(at, qsizetype(ComPortInBufSize));
        OnReceiveData(this, block.constData(), unsigned(block.size()));
    }
}

void TCommPortDriver::Close() {
    poll.stop();
    lossPending = false;
    if (network) {
        TNetworkLink *closing = network;
        network = nullptr;
        // Maybe from inside one of its own handlers.
        closing->Dispose();
    }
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

bool TCommPortDriver::SendData(const QByteArray &bytes) {
    if (network)
        return network->Send(bytes, int(OutputTimeout));
    if (!port)
        return false;
    if (bytes.isEmpty())
        return true;
    QPointer<QSerialPort> sending = port;
    const QDeadlineTimer deadline{qint64(OutputTimeout)};
    bool written = port->write(bytes) == bytes.size();
    // waitForBytesWritten returns after the first bytes; go on until all are out.
    // It also gives up at once while the read buffer is full, so what has
    // arrived meanwhile is taken first.
    while (written && sending && sending->bytesToWrite() > 0) {
        if (deadline.hasExpired()) {
            written = false;
        } else if (!sending->waitForBytesWritten(int(deadline.remainingTime()))) {
            if (sending->error() != QSerialPort::NoError &&
                sending->error() != QSerialPort::TimeoutError)
                written = false;
            else if (sending->bytesAvailable() > 0)
                Poll();
        }
    }
    if (!written && sending && sending->isOpen()) {
        // Nothing of an unfinished send may trickle out after a later command.
        sending->clear(QSerialPort::Output);
    }
    return written && sending;
}

bool TCommPortDriver::SendString(const QByteArray &bytes) {
    return SendData(bytes);
}

void TCommPortDriver::SendByte(unsigned char byte) {
    SendData(QByteArray(1, char(byte)));
}

bool TCommPortDriver::Drain(int timeoutMs) {
    if (network)
        return true;
    // The port's handle is a descriptor on POSIX and a HANDLE on Windows.
    return port && port->bytesToWrite() == 0 && DrainDevice(qintptr(port->handle()), timeoutMs);
}

void TCommPortDriver::ArmPoll() {
    if (!poll.isActive())
        poll.start(int(ComPortPollingDelay));
}

void TCommPortDriver::Poll() {
    QPointer<TCommPortDriver> self = this;
    for (int block = 0; block < kBlocksPerPoll && port && port->bytesAvailable() > 0; ++block) {
        const QByteArray data = port->read(ComPortInBufSize);
        if (data.isEmpty())
            break;
        if (OnReceiveData)
            OnReceiveData(this, data.constData(), unsigned(data.size()));
        if (!self)
            return;
    }
    if (port && port->bytesAvailable() > 0)
        ArmPoll();
}

void TCommPortDriver::OnPortError(int error) {
    // Only the device's disappearance counts as a lost link; a pseudo-terminal's
    // missing modem lines and a timed-out wait do not.
    const bool failedIo = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                          error == QSerialPort::WriteError;
    if (!failedIo || lossPending || !DeviceGone(error))
        return;
    lossPending = true;
    // Not from inside Qt's own call: the port is closed once that has returned.
    QMetaObject::invokeMethod(this, &TCommPortDriver::LoseLink, Qt::QueuedConnection);
}

void TCommPortDriver::LoseLink() {
    if (!lossPending || !IsOpen())
        return;
    Close();
    if (OnLinkLost)
        OnLinkLost(this);
}
