#include "Panel.h"

#include <QStringDecoder>

namespace {
// The character generator: one glyph for each of the 256 byte values.
std::array<QChar, 256> makeGlyphs() {
    std::array<QChar, 256> glyphs;
    glyphs.fill(Panel::kNoGlyph);
    QStringDecoder windows1250("windows-1250");
    for (int byte = 0x20; byte < 0x100; ++byte) {
        const char one = char(byte);
        const QString decoded = windows1250.decode(QByteArrayView(&one, 1));
        if (decoded.size() != 1)
            continue;
        const QChar glyph = decoded.front();
        if (glyph == QChar(0x00AD)) // a soft hyphen has no other way to show
            glyphs[byte] = QLatin1Char('-');
        else if (glyph.isPrint() && glyph != QChar::ReplacementCharacter)
            glyphs[byte] = glyph;
    }
    return glyphs;
}
} // namespace

Panel::Panel() {
    cells.fill(QLatin1Char(' '));
}

QChar Panel::Glyph(unsigned char byte) {
    static const std::array<QChar, 256> glyphs = makeGlyphs();
    return glyphs[byte];
}

void Panel::Feed(const QByteArray &bytes) {
    for (const char byte : bytes)
        Put(static_cast<unsigned char>(byte));
    lastBytes.append(bytes);
    if (lastBytes.size() > kKeptBytes)
        lastBytes.remove(0, lastBytes.size() - kKeptBytes);
}

void Panel::Put(unsigned char byte) {
    switch (byte) {
    case kClear:
        cells.fill(QLatin1Char(' '));
        cursor = 0;
        return;
    case kBacklight:
        backlight = !backlight;
        return;
    default:
        cells[size_t(cursor)] = Glyph(byte);
        // The last cell of a row runs on to the first of the next; the last
        // cell of the panel runs on to the first, and writes over what was there.
        cursor = (cursor + 1) % int(cells.size());
    }
}

QString Panel::Row(int row) const {
    return QString(cells.data() + row * kColumns, kColumns);
}

QStringList Panel::Rows() const {
    QStringList rows;
    for (int row = 0; row < kRows; ++row)
        rows << Row(row);
    return rows;
}
