#include "Processes.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

long ResidentKiB(qint64 pid) {
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool MountNamespacesAvailable() {
    const auto works = [](const QStringList &arguments) {
        return QProcess::execute(QStringLiteral("unshare"), arguments) == 0;
    };
    return works({QStringLiteral("-r"), QStringLiteral("-m"), QStringLiteral("true")}) ||
           works({QStringLiteral("-m"), QStringLiteral("true")});
}
