// The built program and its desktop: on small and magnified screens the window
// is moved onto the screen, and with no desktop to be reached the program says
// so in one line and ends.
#include "support/Boxes.h"
#include "support/Pty.h"
#include "support/Xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
const QString kCaption = QStringLiteral("Ovládání pro displej LCDRX50714");

// A private X server with a screen of the given size. DISPLAY is left alone:
// each case hands the server's name to the program it starts.
class PrivateServer {
public:
    explicit PrivateServer(const QSize &screen) {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"),
                      QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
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
        if (number.contains('\n'))
            display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~PrivateServer() {
        server.terminate();
        server.waitForFinished(5000);
        // A server that was killed leaves its socket and lock file behind.
        if (killed) {
            const QString number = display.mid(1);
            QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
            QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(number));
        }
    }
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    QString Display() const { return display; }
    // Ends the server, cleanly or as a crash does, leaving its name unserved.
    void Stop(bool crash) {
        if (crash) {
            server.kill();
            killed = true;
        } else {
            server.terminate();
        }
        server.waitForFinished(5000);
    }

private:
    QProcess server;
    QString display;
    bool killed = false;
};

// The environment the program gets: this one, without anything that names a
// desktop or a scale, plus `extra`.
QProcessEnvironment desktopEnvironment(const QStringList &extra) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    for (const QString &setting : extra)
        environment.insert(setting.section(QLatin1Char('='), 0, 0),
                           setting.section(QLatin1Char('='), 1));
    return environment;
}

// The program on a terminal of its own, with the lamps in its working folder.
struct Program {
    explicit Program(const QProcessEnvironment &environment) {
        lcdrx.setProcessEnvironment(environment);
        lcdrx.setWorkingDirectory(lamps.Path());
        lcdrx.start(QStringLiteral(LCDRX_PROGRAM), {QStringLiteral("--com1"), com1.Path()});
        lcdrx.waitForStarted(5000);
    }
    ~Program() {
        lcdrx.terminate();
        if (!lcdrx.waitForFinished(5000))
            lcdrx.kill();
        lcdrx.waitForFinished(5000);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    Pty com1;
    LampDir lamps;
    QProcess lcdrx;
};
} // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private slots:
    // Without a window manager the window is its own frame; the program counts
    // a classic frame (4 px borders, a 19 px caption) around it all the same.
    // Places and sizes are in the screen's pixels.
    void theWindowLiesOnTheScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QRect>("window");
        // clang-format off
        QTest::newRow("640 x 480")        << QSize(640, 480)  << 1 << QRect(281, 115, 351, 255);
        QTest::newRow("800 x 600")        << QSize(800, 600)  << 1 << QRect(408, 115, 351, 255);
        QTest::newRow("1024 x 768")       << QSize(1024, 768) << 1 << QRect(408, 115, 351, 255);
        QTest::newRow("800 x 600 at 2")   << QSize(800, 600)  << 2 << QRect(82, 36, 702, 510);
        QTest::newRow("1024 x 768 at 2")  << QSize(1024, 768) << 2 << QRect(306, 204, 702, 510);
        // Larger than the screen: not shrunk, its caption bar and menu in reach.
        QTest::newRow("640 x 480 at 2")   << QSize(640, 480)  << 2 << QRect(0, 0, 702, 510);
        // clang-format on
    }
    void theWindowLiesOnTheScreen() {
        QFETCH(QSize, screen);
        QFETCH(int, scale);
        QFETCH(QRect, window);
        PrivateServer server(screen);
        QVERIFY2(!server.Display().isEmpty(), "Xvfb started");
        Program program(desktopEnvironment({QStringLiteral("DISPLAY=") + server.Display(),
                                            QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale)}));
        qputenv("DISPLAY", server.Display().toLatin1());
        const unsigned long id = Xvfb::FindWindow(kCaption, 15000);
        QVERIFY2(id, "the window appeared");
        const QRect shown = Xvfb::Geometry(id);
        QCOMPARE(shown, window);
        const bool fits = window.width() <= screen.width() && window.height() <= screen.height();
        QVERIFY2(!fits || QRect(QPoint(0, 0), screen).contains(shown),
                 qPrintable(QStringLiteral("%1,%2 %3 x %4 lies on the screen")
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())));
        QCOMPARE(program.lcdrx.state(), QProcess::Running);
    }

    // Whatever keeps the desktop out of reach, the program ends at once with
    // status 1 and one line that names what it was given; no abort, no core.
    void withNoDesktopItSaysSoInOneLine_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("named");
        QTest::newRow("nothing named") << "none"
                                       << "DISPLAY";
        QTest::newRow("a server that is not there") << "gone"
                                                    << "DISPLAY=";
        QTest::newRow("a server that was killed") << "killed"
                                                  << "DISPLAY=";
        QTest::newRow("a broken WAYLAND_DISPLAY") << "wayland"
                                                  << "WAYLAND_DISPLAY=lcdrx-absent-0";
        QTest::newRow("a broken WAYLAND_DISPLAY and a dead server")
            << "both"
            << "WAYLAND_DISPLAY=lcdrx-absent-0";
    }
    void withNoDesktopItSaysSoInOneLine() {
        QFETCH(QString, situation);
        QFETCH(QString, named);
        PrivateServer server(QSize(640, 480));
        QVERIFY2(!server.Display().isEmpty(), "Xvfb started");
        const bool killed =
            situation == QLatin1String("killed") || situation == QLatin1String("both");
        server.Stop(killed);
        QVERIFY2(!killed ||
                     QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + server.Display().mid(1)),
                 "the killed server left its socket behind");
        QTemporaryDir runtime;
        QStringList settings;
        if (situation == QLatin1String("gone") || situation == QLatin1String("killed") ||
            situation == QLatin1String("both"))
            settings << QStringLiteral("DISPLAY=") + server.Display();
        if (situation == QLatin1String("wayland") || situation == QLatin1String("both"))
            settings << QStringLiteral("WAYLAND_DISPLAY=lcdrx-absent-0")
                     << QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path();
        if (named == QLatin1String("DISPLAY="))
            named += server.Display();

        Program program(desktopEnvironment(settings));
        QVERIFY2(program.lcdrx.waitForFinished(15000), "the program ends by itself");
        const QByteArray said = program.lcdrx.readAllStandardError();
        QCOMPARE(program.lcdrx.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.lcdrx.exitCode(), 1);
        QVERIFY2(said.endsWith('\n') && said.count('\n') == 1, said.constData());
        QVERIFY2(said.contains(named.toLocal8Bit()), said.constData());
        QVERIFY2(!said.contains("Reinstalling"), said.constData());
        QCOMPARE(program.lcdrx.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_desktop.moc"
