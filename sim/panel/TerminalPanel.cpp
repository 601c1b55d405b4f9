#include "TerminalPanel.h"

namespace {
// 256-colour codes: black cells on a yellow-green glass, or on a dim olive one
// with the backlight off (a contrast of 12.5:1 and 5.7:1); the bezel in dark grey.
const QString kLit = QStringLiteral("\x1b[38;5;16;48;5;148m");
const QString kDim = QStringLiteral("\x1b[38;5;16;48;5;101m");
const QString kBezel = QStringLiteral("\x1b[38;5;240m");
const QString kReset = QStringLiteral("\x1b[0m");
} // namespace

QString HexBytes(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QStringList TerminalPanel(const Panel &panel, bool colours) {
    const QString rule = QString(Panel::kColumns, QChar(0x2500));
    const QString bezel = colours ? kBezel : QString();
    const QString reset = colours ? kReset : QString();
    const QString glass = !colours ? QString() : panel.Backlight() ? kLit : kDim;
    QStringList lines;
    lines << bezel + QChar(0x250C) + rule + QChar(0x2510) + reset;
    for (const QString &row : panel.Rows())
        lines << bezel + QChar(0x2502) + glass + row + reset + bezel + QChar(0x2502) + reset;
    lines << bezel + QChar(0x2514) + rule + QChar(0x2518) + reset;
    const QString hex = HexBytes(panel.LastBytes());
    const QString backlight =
        panel.Backlight() ? QStringLiteral("backlight on") : QStringLiteral("backlight off");
    lines << (hex.isEmpty() ? backlight : backlight.leftJustified(13) + QStringLiteral("  ") + hex);
    if (!panel.LineNote().isEmpty())
        lines << panel.LineNote();
    return lines;
}
