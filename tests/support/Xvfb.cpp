#include "Xvfb.h"

#include <QElapsedTimer>

Xvfb::Xvfb(QSize screen) {
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // -noreset: by default the server resets whenever its last client leaves,
    // and refuses a client that connects at that moment; between two test
    // steps nobody may be connected.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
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
