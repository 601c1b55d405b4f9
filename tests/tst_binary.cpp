// The built program itself, started as a user starts it, with a pseudo-terminal
// bound over its COM1 and a private X server as its desktop.
#include "app/Unit1.h"
#include "support/Boxes.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/Xvfb.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {
const QString kCaption = QStringLiteral("Ovládání pro displej LCDRX50714");
// Where the lamp and the two status labels sit in the window, menu bar included.
const QRect kStatusArea(304, 20 + 144, 47, 72);

QColor lampColour(unsigned long window);

// The lock file that the serial library keeps for /dev/ttyS0.
bool lockFileExists() {
    return QFileInfo::exists(QStringLiteral("/var/lock/LCK..ttyS0")) ||
           QFileInfo::exists(QStringLiteral("/run/lock/LCK..ttyS0"));
}

void xdotool(const QStringList &arguments) {
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

// Types a text into the edit box in place of what it holds and presses Enter,
// as a user does.
void typeAndSend(unsigned long window, const QString &text) {
    const QString id = QString::number(window);
    xdotool({"mousemove", "--window", id, "60", "54", "click", "1"});
    xdotool({"key", "--window", id, "ctrl+a"});
    xdotool({"type", "--window", id, text});
    xdotool({"key", "--window", id, "Return"});
}

bool isRed(const QColor &colour) {
    return colour.red() > 150 && colour.green() < 100;
}
bool isGreen(const QColor &colour) {
    return colour.green() > 150 && colour.red() < 100;
}

QImage grabWindow(unsigned long id) {
    return QGuiApplication::primaryScreen()->grabWindow(id).toImage().convertToFormat(
        QImage::Format_RGB32);
}

QColor lampColour(unsigned long window) {
    return grabWindow(window).pixelColor(304 + 16, 20 + 168 + 16);
}

// The program in a namespace of its own, COM1 wired to `device`.
struct RunningProgram {
    RunningProgram(const QString &device, const QString &workingDir) {
        program.setWorkingDirectory(workingDir);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(LCDRX_PORTS),
                      {QStringLiteral("COM1=") + device, QStringLiteral("--"),
                       QStringLiteral(LCDRX_PROGRAM)});
    }
    // Only /dev/ttyS0 bound, in a namespace of the test's own: the machine's
    // lock folder stays in view, as for a program on a real port.
    struct Bare {};
    RunningProgram(const QString &device, const QString &workingDir, Bare) {
        program.setWorkingDirectory(workingDir);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList namespaceArgs{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                  QStringLiteral("private")};
        if (::geteuid() != 0)
            namespaceArgs.prepend(QStringLiteral("--map-root-user"));
        program.start(QStringLiteral("unshare"),
                      namespaceArgs +
                          QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                      QStringLiteral("mount --bind \"$1\" /dev/ttyS0 && "
                                                     "exec \"$2\""),
                                      QStringLiteral("sh"), device, QStringLiteral(LCDRX_PROGRAM)});
    }
    ~RunningProgram() {
        program.terminate();
        if (!program.waitForFinished(5000))
            program.kill();
        program.waitForFinished(5000);
    }
    QProcess program;
};
} // namespace

// The program started on a terminal of its own, and its window once it is up
// (0 if it never came).
struct WiredProgram {
    Pty com1;
    LampDir lamps;
    RunningProgram lcdrx{com1.Path(), lamps.Path()};
    const unsigned long window = Xvfb::FindWindow(kCaption, 15000);
};

class BinaryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!MountNamespacesAvailable())
            QSKIP("no private mount namespaces here");
        Application->Title = QStringLiteral("Ovládání pro displej LCD RX50714");
    }

    void anOnlineStartShowsTheGreenLampAndTheLabels() {
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY2(window, "the program's window appeared");
        const auto lineSpeed = [&com1] {
            const termios line = com1.Settings();
            return cfgetospeed(&line);
        };
        QTRY_COMPARE_WITH_TIMEOUT(lineSpeed(), speed_t(B9600), 5000);

        // The same window of this test's own, online on a terminal of its own,
        // is what the user should see.
        Pty reference;
        TCommPortDriver::SetDeviceName(pnCOM1, reference.Path());
        Application->CreateForm(Form1);
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->Label5->Caption(), QStringLiteral("online"));
        QTest::qWait(300);
        const QImage expected = grabWindow(Form1->winId()).copy(kStatusArea);
        Application->DestroyForms();
        TCommPortDriver::ResetDeviceNames();

        QImage seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = grabWindow(window).copy(kStatusArea)) == expected, 5000);
        const QColor lampMiddle = seen.pixelColor(16, 24 + 16);
        QVERIFY2(lampMiddle.green() > 150 && lampMiddle.red() < 100, qPrintable(lampMiddle.name()));

        // The window as a whole: the mirror's lime area and the lamp where
        // they were designed, in a window of the designed size.
        const QImage whole = grabWindow(window);
        QCOMPARE(whole.size(), QSize(351, 255));
        const auto colourAt = [&whole](int x, int clientY) {
            return whole.pixelColor(x, 20 + clientY).name();
        };
        const QString lime = QStringLiteral("#00ff00");
        for (const QPoint &inside : {QPoint(20, 140), QPoint(280, 140), QPoint(20, 220),
                                     QPoint(280, 220), QPoint(150, 180)})
            QCOMPARE(colourAt(inside.x(), inside.y()), lime);
        for (const QPoint &outside :
             {QPoint(12, 180), QPoint(294, 180), QPoint(150, 130), QPoint(150, 229)})
            QVERIFY2(colourAt(outside.x(), outside.y()) != lime,
                     qPrintable(QStringLiteral("%1,%2").arg(outside.x()).arg(outside.y())));
        QCOMPARE(whole.copy(304, 20 + 168, 33, 33).pixelColor(16, 16), lampMiddle);
    }

    void aPortErrorComesFirstInTheMiddleOfTheScreen() {
        LampDir lamps;
        // Not a terminal: COM1 cannot be opened.
        RunningProgram lcdrx(QStringLiteral("/dev/null"), lamps.Path());
        const unsigned long box = Xvfb::FindWindow(Application->Title, 15000);
        QVERIFY2(box, "the port error box appeared");
        QVERIFY2(!Xvfb::FindWindow(kCaption, 300), "the main window is not shown yet");
        const QRect where = Xvfb::Geometry(box);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY2((where.center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                                .arg(where.x())
                                .arg(where.y())
                                .arg(where.width())
                                .arg(where.height())));
        Xvfb::AskToClose(box);
        const unsigned long window = Xvfb::FindWindow(kCaption, 5000);
        QVERIFY2(window, "then the window opens");
        QTRY_VERIFY_WITH_TIMEOUT(isRed(lampColour(window)), 3000);
    }

    void aFloodFromTheDisplayKeepsMemoryFlat() {
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY(window);
        const qint64 pid = lcdrx.program.processId();
        // How long a typed text takes to arrive here, on a quiet line.
        QElapsedTimer clock;
        clock.start();
        typeAndSend(window, QStringLiteral("Ahoj"));
        QCOMPARE(com1.Read(10000, 4), QByteArray("Ahoj"));
        const qint64 quiet = clock.elapsed();
        const long before = ResidentKiB(pid);
        QByteArray burst(256 * 1024, '\0');
        for (int i = 0; i < burst.size(); ++i)
            burst[i] = char(i * 13);
        qint64 sent = 0;
        long most = before;
        clock.restart();
        while (sent < 16 * 1024 * 1024 && clock.elapsed() < 60000) {
            sent += com1.Write(burst);
            most = std::max(most, ResidentKiB(pid));
            QThread::msleep(2);
        }
        QVERIFY2(sent >= 16 * 1024 * 1024, qPrintable(QString::number(sent)));
        QVERIFY2(most - before < 4 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more while flooded").arg(most - before)));
        // A text sent right after arrives about as soon as on the quiet line:
        // nothing of the flood waits to be worked off first.
        clock.restart();
        typeAndSend(window, QStringLiteral("Ahoj"));
        QCOMPARE(com1.Read(10000, 4), QByteArray("Ahoj"));
        QVERIFY2(
            clock.elapsed() < 3 * quiet + 1000,
            qPrintable(QStringLiteral("%1 ms, %2 ms when quiet").arg(clock.elapsed()).arg(quiet)));
    }

    void aVanishedDeviceShowsOffline() {
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(isGreen(lampColour(window)), 3000);
        com1.CloseDisplayEnd();
        QTRY_VERIFY_WITH_TIMEOUT(isRed(lampColour(window)), 5000);
        typeAndSend(window, QStringLiteral("Ahoj"));
        xdotool({"mousemove", "--window", QString::number(window), "290", "112", "click", "1"});
        QTest::qWait(300);
        QCOMPARE(lcdrx.program.state(), QProcess::Running);
        QVERIFY2(!Xvfb::FindWindow(QStringLiteral("Ovládání pro displej LCD RX50714"), 300),
                 "no message box");
        QVERIFY(isRed(lampColour(window)));
    }

    void aKilledProgramLeavesThePortFree() {
        if (!QFileInfo::exists(QStringLiteral("/dev/ttyS0")))
            QSKIP("this machine has no /dev/ttyS0 to stand the terminal in for");
        LampDir lamps;
        {
            Pty before;
            RunningProgram first(before.Path(), lamps.Path(), RunningProgram::Bare{});
            QVERIFY(Xvfb::FindWindow(kCaption, 15000));
            ::kill(pid_t(first.program.processId()), SIGKILL);
            QVERIFY(first.program.waitForFinished(5000));
        }
        QVERIFY2(lockFileExists(), "the killed program left its lock file behind");
        // A terminal that a killed program held stays exclusive while its other
        // end lives (a real port is reset by its last close), so the device
        // comes back as a new terminal under the same name.
        Pty com1;
        RunningProgram second(com1.Path(), lamps.Path(), RunningProgram::Bare{});
        const unsigned long window = Xvfb::FindWindow(kCaption, 15000);
        QVERIFY2(window, "the window comes up without a port error first");
        QTRY_VERIFY_WITH_TIMEOUT(isGreen(lampColour(window)), 3000);
    }

    void anEndingSignalReleasesThePort_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void anEndingSignalReleasesThePort() {
        QFETCH(int, number);
        if (!QFileInfo::exists(QStringLiteral("/dev/ttyS0")))
            QSKIP("this machine has no /dev/ttyS0 to stand the terminal in for");
        Pty com1;
        LampDir lamps;
        RunningProgram lcdrx(com1.Path(), lamps.Path(), RunningProgram::Bare{});
        const unsigned long window = Xvfb::FindWindow(kCaption, 15000);
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(isGreen(lampColour(window)), 3000);
        QVERIFY(lockFileExists());
        ::kill(pid_t(lcdrx.program.processId()), number);
        QVERIFY(lcdrx.program.waitForFinished(5000));
        QCOMPARE(lcdrx.program.exitStatus(), QProcess::CrashExit);
        QVERIFY2(!lockFileExists(), "the port was closed and its lock file removed");
    }

    void withoutADesktopItSaysSoInOneLine() {
        QProcess lcdrx;
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            bare.remove(QLatin1String(name));
        lcdrx.setProcessEnvironment(bare);
        lcdrx.start(QStringLiteral(LCDRX_PROGRAM), {});
        QVERIFY(lcdrx.waitForFinished(5000));
        QCOMPARE(lcdrx.exitCode(), 1);
        const QByteArray said = lcdrx.readAllStandardError();
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.contains("DISPLAY"), said.constData());
    }

    void closingTheWindowReleasesThePort() {
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY(window);
        Xvfb::AskToClose(window);
        QVERIFY2(lcdrx.program.waitForFinished(5000), "the program ends at once");
        TCommPortDriver::SetDeviceName(pnCOM1, com1.Path());
        TCommPortDriver next(nullptr);
        QVERIFY2(next.Open(), "another program can open the port next");
        TCommPortDriver::ResetDeviceNames();
    }
};

int main(int argc, char *argv[]) {
    Xvfb server;
    if (!server.Running()) {
        std::fputs("cannot start Xvfb\n", stderr);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    BinaryTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_binary.moc"
