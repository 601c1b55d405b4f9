#include "CommPortDriver.h"
#include "forms/Dispatch.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>

#include <array>

#ifndef Q_OS_WIN
#include <poll.h>
#endif

namespace {
// Per poll at most this many blocks are taken; the rest waits in the operating
// system's queue, so what waits in memory stays bounded.
constexpr int kBlocksPerPoll = 64;

// The devices that the user chose for COM1 and COM2; empty for the system's own.
std::array<QString, 2> &chosenDevices() {
    static std::array<QString, 2> chosen;
    return chosen;
}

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
} // namespace

void TCommPortDriver::SetDeviceName(TComPortNumber number, const QString &device) {
    chosenDevices().at(number) = device;
}

void TCommPortDriver::ResetDeviceNames() {
    for (QString &device : chosenDevices())
        device.clear();
}

QString TCommPortDriver::DeviceName(TComPortNumber number) {
    const QString &chosen = chosenDevices().at(number);
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_WIN
    return number == pnCOM1 ? QStringLiteral("COM1") : QStringLiteral("COM2");
#else
    return number == pnCOM1 ? QStringLiteral("/dev/ttyS0") : QStringLiteral("/dev/ttyS1");
#endif
}

TCommPortDriver::TCommPortDriver(QObject *owner) : QObject(owner) {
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
    if (port)
        return true;
    auto *opened = new QSerialPort(this);
    opened->setPortName(DeviceName(ComPort));
    opened->setBaudRate(baudRate(ComPortSpeed));
    opened->setDataBits(dataBits(ComPortDataBits));
    opened->setStopBits(stopBits(ComPortStopBits));
    opened->setParity(parity(ComPortParity));
    // hhNONE and shNONE: no flow control of either kind.
    opened->setFlowControl(QSerialPort::NoFlowControl);
    // Qt's own read buffer grows without bound unless it is limited.
    opened->setReadBufferSize(qint64(ComPortInBufSize) * kBlocksPerPoll);
    if (!opened->open(QIODevice::ReadWrite)) {
        delete opened;
        return false;
    }
    // Modem lines stay inactive. A port without them (a pseudo-terminal) says
    // "Inappropriate ioctl for device" here; it is open all the same.
    opened->setDataTerminalReady(EnableDTROnOpen);
    opened->setRequestToSend(false);
    opened->clearError();
    port = opened;
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { OnPortError(error); });
    connect(port, &QSerialPort::readyRead, this, &TCommPortDriver::ArmPoll);
    return true;
}

void TCommPortDriver::Close() {
    poll.stop();
    lossPending = false;
    if (!port)
        return;
    QSerialPort *closing = port;
    port = nullptr;
    closing->disconnect(this);
    closing->close();
    delete closing;
}

bool TCommPortDriver::SendData(const QByteArray &bytes) {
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
            Dispatch([&] { OnReceiveData(this, data.constData(), unsigned(data.size())); });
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

bool TCommPortDriver::DeviceGone(int error) const {
#ifdef Q_OS_WIN
    return error == QSerialPort::ResourceError;
#else
    // A hung-up terminal reads as end of file, which Qt reports as a read
    // error with whatever errno was left over; ask the descriptor itself.
    Q_UNUSED(error);
    if (!port)
        return false;
    pollfd state{int(port->handle()), POLLIN | POLLOUT, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
#endif
}

void TCommPortDriver::LoseLink() {
    if (!lossPending || !port)
        return;
    Close();
    if (OnLinkLost)
        Dispatch([this] { OnLinkLost(this); });
}
