// Devices on Windows: the system's COM names, in any case and with or without
// the \\.\ prefix; a device is gone when the system says the resource is.
#include "CommPortDriver.h"
#include "SerialLine.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>

#include <windows.h>

QString TCommPortDriver::SystemDeviceName(TComPortNumber number) {
    return number == pnCOM1 ? QStringLiteral("COM1") : QStringLiteral("COM2");
}

QString TCommPortDriver::DeviceExample() {
    return QStringLiteral("COM5");
}

QString TCommPortDriver::ResolveDeviceName(const QString &device) {
    return WindowsPortName(device);
}

QString TCommPortDriver::FromNativeName(const QByteArray &bytes) {
    return QString::fromLocal8Bit(bytes);
}

QByteArray TCommPortDriver::NativeName(const QString &name) {
    return name.toLocal8Bit();
}

bool SerialLine::DeviceGone(int error) const {
    return error == QSerialPort::ResourceError;
}

// The driver's output queue, asked until it is empty (FlushFileBuffers would
// wait without a bound).
bool SerialLine::DrainDevice(QSerialPort &device, int timeoutMs, const StopAsked &stop) {
    const QDeadlineTimer deadline{qint64(std::max(timeoutMs, 0))};
    for (;;) {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(device.handle(), &errors, &status))
            return true; // no queue to ask
        if (status.cbOutQue == 0)
            return true;
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        const qint64 wait =
            std::min<qint64>({qint64(status.cbOutQue) + 1, 20, deadline.remainingTime()});
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(wait, 1)));
    }
}
