#include "Ansi.h"

#include <QStringDecoder>

#include <array>

namespace {
constexpr const char *kCodePage = "windows-1250";
constexpr char kUnknown = '?';

// Qt's converter stands a SUB (0x1A) for a character that the code page
// lacks; the display would show that as garbage, so the table below is built
// from the converter's own decoding and anything missing from it becomes "?".
// Control characters are left out of it too: the display takes its commands
// (0x00 clear, 0x01 backlight) in the same bytes as its text, so a pasted
// control character must never reach the line as one.
const std::array<unsigned char, 0x10000> &unicodeToAnsi() {
    static const std::array<unsigned char, 0x10000> table = [] {
        std::array<unsigned char, 0x10000> built{};
        built.fill(0);
        QStringDecoder decoder(kCodePage);
        for (int byte = 0xFF; byte >= 1; --byte) {
            const char raw = char(byte);
            const QString character = decoder.decode(QByteArrayView(&raw, 1));
            if (character.size() == 1 && character[0] != QChar::ReplacementCharacter &&
                character[0].category() != QChar::Other_Control)
                built[character[0].unicode()] = static_cast<unsigned char>(byte);
        }
        return built;
    }();
    return table;
}
} // namespace

QByteArray TextToAnsi(const QString &text) {
    const auto &table = unicodeToAnsi();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i; // one character outside the code page, one "?"
            bytes += kUnknown;
        } else {
            const unsigned char byte = table[unit.unicode()];
            bytes += byte ? char(byte) : kUnknown;
        }
    }
    return bytes;
}

QString AnsiToText(const QByteArray &bytes) {
    QStringDecoder decoder(kCodePage);
    return decoder.decode(bytes);
}
