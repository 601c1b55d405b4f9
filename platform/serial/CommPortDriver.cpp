#include "CommPortDriver.h"
#include "DeviceNames.h"
#include "NetworkAddress.h"
#include "NetworkLines.h"
#include "PortLock.h"
#include "SerialLine.h"

#include <QFileInfo>
#include <QPointer>

QString TPortDevices::Device(TComPortNumber number) const {
    const QString &chosen = named.at(number);
    return chosen.isEmpty() ? DeviceName::OfSystem(number) : chosen;
}

QString TPortDevices::Hint(TComPortNumber number) const {
    const QString named = Device(number);
    QString hint = QStringLiteral("%1 = %2").arg(PortName(number), DeviceName::Shown(named));
    // A server's address leads to no file; a name that leads nowhere is told once.
    if (LooksLikeAddress(named))
        return hint;
    const QString real = DeviceName::Resolved(named);
    if (real != named && QFileInfo::exists(real))
        hint += QStringLiteral(" (%1)").arg(DeviceName::Shown(real));
    return hint;
}

TCommPortDriver::TCommPortDriver(QObject *owner, const TPortDevices &devices)
    : QObject(owner), devices(devices) {}

TCommPortDriver::~TCommPortDriver() {
    Close();
}

bool TCommPortDriver::IsOpen() const {
    return line && line->IsOpen();
}

bool TCommPortDriver::OpenWaits() const {
    return LooksLikeAddress(devices.Device(ComPort));
}

LineSettings TCommPortDriver::Settings() const {
    LineSettings settings;
    // Each enum names one value today; a switch makes a new one a warning
    // here rather than a setting silently dropped.
    switch (ComPortSpeed) {
    case br9600:
        settings.baudRate = 9600;
        break;
    }
    switch (ComPortDataBits) {
    case db8BITS:
        settings.dataBits = 8;
        break;
    }
    switch (ComPortStopBits) {
    case sb1BITS:
        settings.stopBits = 1;
        break;
    }
    switch (ComPortParity) {
    case ptNONE:
        settings.parity = LineSettings::NoParity;
        break;
    }
    switch (ComPortHwHandshaking) {
    case hhNONE:
        settings.flow = LineSettings::NoFlow;
        break;
    }
    switch (ComPortSwHandshaking) {
    case shNONE: // nor XON/XOFF
        break;
    }
    settings.dtrOnOpen = EnableDTROnOpen;
    settings.blockSize = ComPortInBufSize;
    settings.pollingDelayMs = ComPortPollingDelay;
    return settings;
}

Line *TCommPortDriver::MakeLine(const QString &named, QString *why) {
    if (LooksLikeAddress(named))
        return MakeNetworkLine(this, why);
    return new SerialLine(this);
}

bool TCommPortDriver::Open() {
    if (IsOpen())
        return true;
    Close();
    lastError.clear();
    lastNotice.clear();
    const QString named = devices.Device(ComPort);
    QString why;
    Line *opening = MakeLine(named, &why);
    if (!opening) {
        lastError = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), why);
        return false;
    }
    opening->OnReceived = [this](const QByteArray &bytes) { Deliver(bytes); };
    // From the event loop, never from inside a send. A server's reason is
    // told as the window tells a failed open's.
    opening->OnLost = [this](const QString &why) {
        if (!why.isEmpty())
            lastError = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), why);
        LoseLink();
    };
    QPointer<TCommPortDriver> self = this;
    const bool opened = opening->Open(named, Settings(), int(OutputTimeout));
    // A line that waits lets the event loop run: the instance, and the line
    // with it, may have been destroyed meanwhile.
    if (!self)
        return false;
    if (!opened) {
        lastError = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), opening->Error());
        opening->deleteLater();
        return false;
    }
    if (!opening->Notice().isEmpty())
        lastNotice = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), opening->Notice());
    line = opening;
    return true;
}

// What arrived, in blocks of at most ComPortInBufSize bytes, whatever the line
// hands over at a time.
void TCommPortDriver::Deliver(const QByteArray &bytes) {
    QPointer<TCommPortDriver> self = this;
    for (qsizetype at = 0; at < bytes.size() && self && OnReceiveData;
         at += qsizetype(ComPortInBufSize)) {
        const QByteArray block = bytes.mid(at, qsizetype(ComPortInBufSize));
        OnReceiveData(this, block.constData(), unsigned(block.size()));
    }
}

void TCommPortDriver::Close() {
    if (!line)
        return;
    Line *closing = line;
    line = nullptr;
    // The device goes now; the object once control is back in the event loop,
    // since this may run inside one of its own calls.
    closing->Close();
    closing->deleteLater();
}

bool TCommPortDriver::Finish() {
    if (!line) {
        if (lastError.isEmpty())
            lastError = QStringLiteral("%1: the device went away").arg(devices.Hint(ComPort));
        return false;
    }
    Line *ending = line;
    line = nullptr;
    const bool finished = ending->Finish(int(OutputTimeout), StopWaiting);
    if (!finished && !ending->Error().isEmpty())
        lastError = QStringLiteral("%1: %2").arg(devices.Hint(ComPort), ending->Error());
    ending->Close();
    ending->deleteLater();
    return finished;
}

bool TCommPortDriver::SendData(const QByteArray &bytes) {
    if (!line)
        return false;
    return line->Send(bytes, int(OutputTimeout), StopWaiting);
}

bool TCommPortDriver::SendString(const QByteArray &bytes) {
    return SendData(bytes);
}

void TCommPortDriver::SendByte(unsigned char byte) {
    SendData(QByteArray(1, char(byte)));
}

bool TCommPortDriver::Drain(int timeoutMs) {
    if (!line)
        return false;
    return line->Drain(timeoutMs, StopWaiting);
}

void TCommPortDriver::LoseLink() {
    if (!line)
        return;
    Close();
    if (OnLinkLost)
        OnLinkLost(this);
}
