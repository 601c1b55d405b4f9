#include "Servers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <signal.h>

namespace {
// Generous for two busy cores under the sanitizers; ser2net starts in
// milliseconds.
constexpr int kWaitMs = 10000;
} // namespace

quint16 FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool Listening(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

bool Ser2net::Start() {
    QFile config(dir.filePath(QStringLiteral("ser2net.yaml")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("%YAML 1.1\n---\n"
                                        "connection: &rfc\n"
                                        "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                        "  connector: serialdev,%2,115200e72,local,rtscts\n"
                                        "connection: &raw\n"
                                        "  accepter: tcp,127.0.0.1,%3\n"
                                        "  connector: serialdev,%4,9600n81,local\n"
                                        "connection: &telnet\n"
                                        "  accepter: telnet,tcp,127.0.0.1,%5\n"
                                        "  connector: serialdev,%6,9600n81,local\n")
                             .arg(rfcPort)
                             .arg(rfcLine.Path())
                             .arg(rawPort)
                             .arg(rawLine.Path())
                             .arg(telnetPort)
                             .arg(telnetLine.Path());
    config.write(text.toUtf8());
    config.close();
    const QString ser2net = FindProgram(QStringLiteral("ser2net"));
    if (ser2net.isEmpty()) {
        qWarning("ser2net is not installed (./setup test installs it)");
        return false;
    }
    program = std::make_unique<Child>(
        ser2net, QStringList{QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                             QStringLiteral("-P"), dir.filePath(QStringLiteral("ser2net.pid")),
                             QStringLiteral("-c"), config.fileName()});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs && program->Running()) {
        if (Listening(rfcPort) && Listening(rawPort) && Listening(telnetPort))
            return true;
        QTest::qWait(20);
    }
    qWarning("ser2net did not start: %s", program->Output().constData());
    return false;
}

void Ser2net::Kill() {
    ::kill(pid_t(program->Pid()), SIGKILL);
    program->WaitForEnd(kWaitMs);
}
