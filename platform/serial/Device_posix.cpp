// Devices on Linux and the other Unix systems: paths, resolved through their
// links, named byte for byte; a device is gone when its terminal hangs up.
#include "CommPortDriver.h"
#include "SerialLine.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

QString TCommPortDriver::SystemDeviceName(TComPortNumber number) {
    return number == pnCOM1 ? QStringLiteral("/dev/ttyS0") : QStringLiteral("/dev/ttyS1");
}

QString TCommPortDriver::DeviceExample() {
    return QStringLiteral("/dev/ttyUSB0");
}

QString TCommPortDriver::ResolveDeviceName(const QString &device) {
    char real[PATH_MAX];
    if (::realpath(NativeName(device).constData(), real))
        return FromNativeName(QByteArray(real));
    return QDir::cleanPath(QFileInfo(device).absoluteFilePath());
}

QString TCommPortDriver::FromNativeName(const QByteArray &bytes) {
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return text;
    QString kept;
    const auto *byte = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size;) {
        // The length of a well-formed UTF-8 sequence here, 0 if there is none.
        const unsigned char lead = byte[at];
        const int length = lead < 0x80                    ? 1
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        bool wellFormed = length > 0 && at + length <= size;
        for (int i = 1; wellFormed && i < length; ++i)
            wellFormed = (byte[at + i] & 0xC0) == 0x80;
        if (wellFormed && length > 1) {
            // No overlong forms, no surrogates, nothing above U+10FFFF.
            const unsigned second = byte[at + 1];
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
                wellFormed = false;
        }
        if (wellFormed) {
            kept += QString::fromUtf8(bytes.constData() + at, length);
            at += length;
        } else {
            kept += QChar(char16_t(0xDC00 + lead));
            ++at;
        }
    }
    return kept;
}

QByteArray TCommPortDriver::NativeName(const QString &name) {
    QByteArray bytes;
    for (qsizetype at = 0; at < name.size(); ++at) {
        const QChar c = name.at(at);
        if (c.isHighSurrogate() && at + 1 < name.size() && name.at(at + 1).isLowSurrogate()) {
            bytes += name.mid(at, 2).toUtf8();
            ++at;
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            bytes += char(c.unicode() - 0xDC00);
        } else {
            bytes += QString(c).toUtf8();
        }
    }
    return bytes;
}

bool SerialLine::DeviceGone(int) const {
    // A hung-up terminal reads as end of file, which Qt reports as a read
    // error with whatever errno was left over; ask the descriptor itself.
    if (!port)
        return false;
    pollfd state{int(port->handle()), POLLIN | POLLOUT, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The terminal's output queue, asked until it is empty: tcdrain would wait as
// long as a stopped line pleases, past any bound. What the UART's own FIFO
// still holds leaves within a few milliseconds, and close() waits for it.
bool SerialLine::DrainDevice(QSerialPort &device, int timeoutMs, const StopAsked &stop) {
    const QDeadlineTimer deadline{qint64(std::max(timeoutMs, 0))};
    for (;;) {
        int queued = 0;
        if (::ioctl(device.handle(), TIOCOUTQ, &queued) != 0)
            return true; // a device that keeps no count (a pipe, a socket) holds nothing back
        if (queued <= 0)
            return true;
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        // About a millisecond a byte at 9600 baud, 8N1; looked at again at
        // least every 20 ms.
        const qint64 wait = std::min<qint64>({qint64(queued) + 1, 20, deadline.remainingTime()});
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(wait, 1)));
    }
}
