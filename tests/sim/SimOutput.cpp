/*
 * Reads back what the simulator wrote, for tests: the last picture, the logged bytes and a child's
 * process id.
 */
#include "SimOutput.h"

#include <QFile>

ShownPanel LastPanel(const QByteArray &output) {
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    ShownPanel shown;
    for (qsizetype top = lines.size() - 1; top >= 0; --top) {
        if (!lines[top].startsWith(QChar(0x250C)) || top + 6 >= lines.size())
            continue;
        shown.header = top > 0 ? lines[top - 1] : QString();
        for (int row = 1; row <= 4; ++row)
            shown.rows << lines[top + row].mid(1, 20);
        shown.below = lines[top + 6];
        // An empty line separates pictures, so it ends this one.
        for (qsizetype after = top + 7; after < lines.size() && !lines[after].isEmpty(); ++after)
            shown.after << lines[after];
        shown.found = true;
        break;
    }
    return shown;
}

QByteArray LoggedBytes(const QString &logFile) {
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // What precedes the first space is not data; fromHex skips the spaces between bytes.
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            bytes += QByteArray::fromHex(line.mid(space + 1));
    }
    return bytes;
}

qint64 ChildOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').first().toLongLong();
}
