#include "Xvfb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

Xvfb::Xvfb(QSize screen, Use use, int number) {
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // -noreset: by default the server resets whenever its last client leaves,
    // and refuses a client that connects at that moment; between two test
    // steps nobody may be connected.
    QStringList arguments{QStringLiteral("-displayfd"),
                          QStringLiteral("1"),
                          QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                          QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"),
                          QStringLiteral("-noreset")};
    if (number >= 0)
        arguments.prepend(QStringLiteral(":%1").arg(number));
    server.start(QStringLiteral("Xvfb"), arguments);
    if (!server.waitForStarted(5000))
        return;
    QByteArray started;
    QElapsedTimer clock;
    clock.start();
    while (!started.contains('\n') && clock.elapsed() < 10000 &&
           server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        started += server.readAllStandardOutput();
    }
    if (!started.contains('\n'))
        return;
    display = QStringLiteral(":") + QString::fromLatin1(started.trimmed());
    if (use == PointDisplayHere)
        qputenv("DISPLAY", display.toLatin1());
}

int Xvfb::UnheldNumber() {
    // Each test process starts looking at a place of its own, so that two
    // suites running side by side do not both pick the first free number.
    const int start = int(QCoreApplication::applicationPid() % 500);
    for (int step = 0; step < 600; ++step) {
        const int number = 400 + (start + step) % 600;
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            return number;
    }
    return -1;
}

void Xvfb::Stop(bool crash) {
    if (crash) {
        server.kill();
        killed = true;
    } else {
        server.terminate();
    }
    server.waitForFinished(5000);
    // The number stays this test's: a lock file naming a live process keeps
    // every other X server off it (a dead server's own lock would not).
    if (display.isEmpty())
        return;
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(display.mid(1)));
    if (lock.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lock.write(QString::asprintf("%10lld\n", QCoreApplication::applicationPid()).toLatin1());
        stopped = true;
    }
}

Xvfb::~Xvfb() {
    server.terminate();
    server.waitForFinished(3000);
    // A killed server leaves its socket behind, and a stopped one the lock
    // file that held its number.
    if (!display.isEmpty()) {
        const QString number = display.mid(1);
        if (killed)
            QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
        if (stopped)
            QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(number));
    }
}
