/*
 * Runs Wine programs in a prefix of its own under a temporary folder, away from the user's prefix.
 * Setting up, port mapping and restarting all go through Run, which gives each command the
 * prefix's environment and a time limit and turns its outcome into one number. A port mapping is
 * followed by Restart to take effect, and the registry is searched in the prefix's files with the
 * server stopped.
 */
#include "Wine.h"

#include <QFile>
#include <QProcess>

WinePrefix::WinePrefix() {
    ready = dir.isValid() && Run({QStringLiteral("wineboot"), QStringLiteral("-i")}, 120000) == 0;
}

// Members are destroyed after this body, so the server is stopped while its folder still exists.
WinePrefix::~WinePrefix() {
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("WINEPREFIX='%1/prefix' wineserver -k").arg(dir.path())});
}

QProcessEnvironment WinePrefix::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), dir.path() + QStringLiteral("/prefix"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // Disabling these two libraries keeps wineboot from stopping to offer Mono and Gecko.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    return environment;
}

bool WinePrefix::MapPort(const QString &port, const QString &device) {
    return Run({QStringLiteral("wine"), QStringLiteral("reg"), QStringLiteral("add"),
                QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), port,
                QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), device,
                QStringLiteral("/f")},
               60000) == 0;
}

bool WinePrefix::Restart() {
    // Any exit code will do for the first command, as there may be no server to end; only a
    // failure to run counts.
    return Run({QStringLiteral("wineserver"), QStringLiteral("-k")}, 60000) >= 0 &&
           Run({QStringLiteral("wineboot"), QStringLiteral("-u")}, 120000) == 0;
}

QStringList WinePrefix::KeysNaming(const QString &word) {
    QStringList keys;
    // The server holds the registry in memory and writes it out as it ends, so the files are
    // current only afterwards.
    if (Run({QStringLiteral("wineserver"), QStringLiteral("-k")}, 60000) < 0)
        return {QStringLiteral("(the server did not end)")};
    for (const auto &[hive, root] : {std::pair{"system.reg", "HKLM\\"}, {"user.reg", "HKCU\\"}}) {
        QFile file(dir.path() + QStringLiteral("/prefix/") + QLatin1String(hive));
        if (!file.open(QIODevice::ReadOnly)) {
            // Reported as an entry, so that an empty result means both files were read and neither
            // names the word.
            keys << QStringLiteral("(no %1)").arg(QLatin1String(hive));
            continue;
        }
        // A key's line: [Software\\Vendor\\Name] and the time it was written.
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            if (!line.startsWith(QLatin1Char('[')) || !line.contains(word, Qt::CaseInsensitive))
                continue;
            // "[Software\\Vendor\\Name] 123" in system.reg becomes "HKLM\Software\Vendor\Name":
            // the bracket closes at index 23, so 22 characters are taken, and doubled backslashes
            // become single.
            keys << QLatin1String(root) +
                        line.mid(1, line.indexOf(QLatin1Char(']')) - 1)
                            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        }
    }
    return keys;
}

// Returns the exit code, or -1 for a command that did not start, crashed or ran out of time. The
// list must not be empty, and `output` stays untouched after a timeout.
int WinePrefix::Run(const QStringList &arguments, int timeoutMs, const QString &workingDir,
                    QByteArray *output) {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(output ? QProcess::SeparateChannels
                                         : QProcess::ForwardedErrorChannel);
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
