#include "SimRun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

ShownPanel LastPanel(const QByteArray &output) {
    static const QRegularExpression ansi(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));
    QString text = QString::fromUtf8(output);
    text.remove(ansi);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ShownPanel shown;
    for (qsizetype top = lines.size() - 1; top >= 0; --top) {
        if (!lines[top].startsWith(QChar(0x250C)) || top + 6 >= lines.size())
            continue;
        for (int row = 1; row <= 4; ++row)
            shown.rows << lines[top + row].mid(1, 20);
        shown.below = lines[top + 6];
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
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            bytes += QByteArray::fromHex(line.mid(space + 1));
    }
    return bytes;
}

QByteArray MountsAndDevices() {
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    mounts.open(QIODevice::ReadOnly);
    QByteArray all = mounts.readAll();
    for (const QString &name :
         QDir(QStringLiteral("/dev")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden))
        all += name.toUtf8() + '\n';
    return all;
}

SimRun::SimRun(const QStringList &arguments, const QString &workingDir) {
    if (!workingDir.isEmpty())
        sim.setWorkingDirectory(workingDir);
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(LCDRX_SIM), arguments);
    sim.waitForStarted(5000);
}

SimRun::~SimRun() {
    if (sim.state() == QProcess::NotRunning)
        return;
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();
    sim.waitForFinished(5000);
}

bool SimRun::WaitForEnd(int timeoutMs) {
    return sim.state() == QProcess::NotRunning || sim.waitForFinished(timeoutMs);
}

int SimRun::ExitCode() const {
    return sim.exitStatus() == QProcess::NormalExit ? sim.exitCode() : -1;
}

QByteArray SimRun::Output() {
    output += sim.readAllStandardOutput();
    return output;
}
