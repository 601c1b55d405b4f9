#include "DeviceNames.h"

namespace {
// Longer names are shown by their two ends.
constexpr int kShownNameLength = 120;
} // namespace

QString DeviceName::OfWindowsPort(const QString &device) {
    QString name = device;
    for (const QLatin1String prefix : {QLatin1String("\\\\.\\"), QLatin1String("//./")})
        if (name.startsWith(prefix))
            name.remove(0, prefix.size());
    // The system's device names know no case.
    return name.toUpper();
}

QString DeviceName::Shown(const QString &name) {
    QString shown;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) // a byte that is no UTF-8
            shown += QStringLiteral("\\x%1").arg(c.unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (shown.size() > kShownNameLength)
        shown = shown.left(kShownNameLength / 2) + QStringLiteral("…") +
                shown.right(kShownNameLength / 2 - 1);
    return shown;
}
