#include "Ansi.h"

#include <array>

namespace {
constexpr char kUnknown = '?';

// Windows-1250's upper half, byte 0x80 + i to the character it stands for; 0
// where the code page assigns nothing (0x81, 0x83, 0x88, 0x90, 0x98). The lower
// half is ASCII. Written out rather than asked of Qt, which has named code
// pages only where it is built with ICU (Qt for Windows is not), so that every
// platform sends the same bytes.
constexpr std::array<char16_t, 0x80> kUpperHalf = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 0x98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // 0xA0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // 0xA8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // 0xB8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // 0xC0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // 0xC8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // 0xD0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // 0xD8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // 0xE0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // 0xE8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // 0xF0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // 0xF8
};

// Character to byte, 0 for every character that has none. Control characters
// (below 0x20, and 0x7F) have none: the display takes its commands (0x00
// clear, 0x01 backlight) in the same bytes as its text, so a pasted control
// character must never reach the line as one.
const std::array<unsigned char, 0x10000> &unicodeToAnsi() {
    static const std::array<unsigned char, 0x10000> table = [] {
        std::array<unsigned char, 0x10000> built{};
        for (char16_t character = 0x20; character < 0x7F; ++character)
            built[character] = static_cast<unsigned char>(character);
        for (std::size_t i = 0; i < kUpperHalf.size(); ++i)
            if (kUpperHalf[i])
                built[kUpperHalf[i]] = static_cast<unsigned char>(0x80 + i);
        return built;
    }();
    return table;
}
} // namespace

QByteArray TextToAnsi(const QString &text) {
    const auto &table = unicodeToAnsi();
    // Composed first: a letter handed over as base and accent (as some programs
    // and file systems do) is one character of the code page.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QByteArray bytes;
    bytes.reserve(composed.size());
    for (qsizetype i = 0; i < composed.size(); ++i) {
        const QChar unit = composed[i];
        if (unit.isHighSurrogate() && i + 1 < composed.size() && composed[i + 1].isLowSurrogate()) {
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
    QString text;
    text.reserve(bytes.size());
    for (const char raw : bytes) {
        const auto byte = static_cast<unsigned char>(raw);
        if (byte < 0x80)
            text += QChar(byte);
        else if (const char16_t character = kUpperHalf[byte - 0x80])
            text += QChar(character);
        else
            text += QChar::ReplacementCharacter;
    }
    return text;
}
