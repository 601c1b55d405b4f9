// Device names as the system has them: the system's own ports, an example
// for the help, a name resolved to the device it reaches, Windows' port
// names, names byte for byte, and a name as one line shows it. The bottom of
// the serial layer: it needs nothing of the rest.
#pragma once

#include "Ports.h"

#include <QByteArray>
#include <QString>

namespace DeviceName {

// The system's own device for a port number (/dev/ttyS0, COM1 ...), and an
// example of another that a user might name (a USB adapter's).
QString OfSystem(TComPortNumber number);
QString Example();
// The device that a name stands for, as it is opened and locked, so that one
// device is one port whatever name reached it: on Unix the real path
// (symbolic links followed, a relative path made absolute), on Windows
// OfWindowsPort.
QString Resolved(const QString &device);
// A Windows port name as the system knows it: in capitals, without the
// \\.\ prefix (COM5, com12 and \\.\COM12 give COM5, COM12, COM12).
QString OfWindowsPort(const QString &device);
// A name from the system (an argument, a path) as text, byte for byte: on
// Unix, bytes that are no UTF-8 are kept as the code points U+DC80 to U+DCFF,
// so that Native gives the very same bytes back.
QString FromNative(const QByteArray &bytes);
QByteArray Native(const QString &name);
// A device or file name as one line shows it: control characters and bytes
// that are no UTF-8 as \xNN, a very long name by its two ends.
QString Shown(const QString &name);

} // namespace DeviceName
