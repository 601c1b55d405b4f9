#include "Xvfb.h"

#include <QElapsedTimer>
#include <QThread>

Xvfb::Xvfb() {
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp")});
    if (!server.waitForStarted(5000))
        return;
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.contains('\n') && clock.elapsed() < 10000 &&
           server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return;
    display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", display.toLatin1());
}

Xvfb::~Xvfb() {
    server.terminate();
    server.waitForFinished(3000);
}

unsigned long Xvfb::FindWindow(const QString &title, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("^") + title + QStringLiteral("$")});
        search.waitForFinished(5000);
        const QList<QByteArray> ids = search.readAllStandardOutput().split('\n');
        if (!ids.first().trimmed().isEmpty())
            return ids.first().trimmed().toULong();
        QThread::msleep(100);
    }
    return 0;
}
