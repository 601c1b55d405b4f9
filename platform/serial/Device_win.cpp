// Devices on Windows: the system's COM names, in any case and with or without
// the \\.\ prefix; a device is gone when the system says the resource is.
#include "CommPortDriver.h"
#include "SerialLine.h"

#include <QSerialPort>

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
