// Device names on Linux and the other Unix systems: paths, resolved through
// their symbolic links, named byte for byte.
#include "DeviceNames.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdlib>

QString DeviceName::OfSystem(TComPortNumber number) {
    return number == pnCOM1 ? QStringLiteral("/dev/ttyS0") : QStringLiteral("/dev/ttyS1");
}

QString DeviceName::Example() {
    return QStringLiteral("/dev/ttyUSB0");
}

// The path given to realpath is made by Native, so a name whose bytes are no UTF-8 still reaches
// its file.
QString DeviceName::Resolved(const QString &device) {
    char real[PATH_MAX];
    if (::realpath(Native(device).constData(), real))
        return FromNative(QByteArray(real));
    // Where realpath fails, as for a device that is not plugged in, the name is only made absolute
    // and tidied as text, with no links followed.
    return QDir::cleanPath(QFileInfo(device).absoluteFilePath());
}

QString DeviceName::FromNative(const QByteArray &bytes) {
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are no UTF-8 decode to U+FFFD, which encodes as EF BF BD, so the comparison fails
    // and the bytes are sorted one by one below.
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
        // Checked before the following bytes are read: a sequence cut off by the end of the name
        // counts as malformed.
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
            // ASCII has length 1 and never comes here, so lead is at least 0x80 and the result
            // stays within U+DC80 to U+DCFF: 0xE9 becomes U+DCE9. Just one byte is used up, as the
            // next may start a good sequence.
            kept += QChar(char16_t(0xDC00 + lead));
            ++at;
        }
    }
    return kept;
}

QByteArray DeviceName::Native(const QString &name) {
    QByteArray bytes;
    for (qsizetype at = 0; at < name.size(); ++at) {
        const QChar c = name.at(at);
        // Pairs go first, since their second half can lie in the range of the kept bytes: U+1F480
        // is D83D DC80, and its DC80 must not become the byte 0x80.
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
