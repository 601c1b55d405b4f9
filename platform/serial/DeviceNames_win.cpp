// Device names on Windows: the system's COM names, in any case and with or
// without the \\.\ prefix.
#include "DeviceNames.h"

QString DeviceName::OfSystem(TComPortNumber number) {
    return number == pnCOM1 ? QStringLiteral("COM1") : QStringLiteral("COM2");
}

QString DeviceName::Example() {
    return QStringLiteral("COM5");
}

QString DeviceName::Resolved(const QString &device) {
    return OfWindowsPort(device);
}

QString DeviceName::FromNative(const QByteArray &bytes) {
    return QString::fromLocal8Bit(bytes);
}

QByteArray DeviceName::Native(const QString &name) {
    return name.toLocal8Bit();
}
