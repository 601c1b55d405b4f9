// The built program itself, started as a user starts it, with a pseudo-terminal
// for its COM1 and a private X server as its desktop.
#include "InstallPaths.h"
#include "WindowFacts.h"
#include "app/Unit1.h"
#include "support/Boxes.h"
#include "support/Places.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/Steps.h"
#include "support/XInput.h"
#include "support/Xvfb.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace WindowFacts;

namespace {
const QString kWindowModule = QStringLiteral(LCDRX_WINDOW_MODULE);
bool lockFileExists(const QString &device) {
    return QFileInfo::exists(LockFileOf(device));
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

// The lamp, Image1; at a scale, its place as many times larger.
QRect lampArea(int scale = 1) {
    const QRect lamp = Places::OfObject(QStringLiteral("Image1"));
    return {lamp.topLeft() * scale, lamp.size() * scale};
}

QColor lampColour(unsigned long window) {
    return grabWindow(window).pixelColor(lampArea().center());
}

// The lamp with the labels over and under it: the link's state and port.
QRect statusArea() {
    QRect area = lampArea();
    for (const char *label : {"Label4", "Label5", "Label6"})
        area |= Places::OfObject(QLatin1String(label));
    return area;
}

// The program with its COM1 on `device`, as a user starts it.
struct RunningProgram : Child {
    RunningProgram(const QString &device, const QString &workingDir)
        : Child(QStringLiteral(LCDRX_PROGRAM), {QStringLiteral("--com1"), device}, workingDir) {}
};
} // namespace

// The program started on a terminal of its own, and its window once it is up
// (0 if it never came).
struct WiredProgram {
    Pty com1;
    LampDir lamps;
    RunningProgram lcdrx{com1.Path(), lamps.Path()};
    const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
};

class BinaryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application->Title = kAppTitle; }

    void anOnlineStartShowsTheGreenLampAndTheLabels() {
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY2(window, "the program's window appeared");
        const auto lineSpeed = [&com1] {
            const termios line = com1.Settings();
            return cfgetospeed(&line);
        };
        QTRY_COMPARE_WITH_TIMEOUT(lineSpeed(), speed_t(B9600), 5000);
        const QRect status = statusArea();
        const QRect mirror = Places::Named(QStringLiteral("Stav LCD:"));
        QVERIFY(!status.isEmpty() && !mirror.isEmpty());

        // The same window of this test's own, online on a terminal of its own,
        // is what the user should see.
        Pty reference;
        TPortDevices devices;
        devices.Name(pnCOM1, reference.Path());
        Application->CreateForm(Form1, devices);
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->Label5->Caption(), QStringLiteral("online"));
        QTest::qWait(300);
        const QImage expected = grabWindow(Form1->winId()).copy(status);
        Application->DestroyForms();

        QImage seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = grabWindow(window).copy(status)) == expected, 5000);
        const QColor lampMiddle = seen.pixelColor(lampArea().center() - status.topLeft());
        QVERIFY2(isGreen(lampMiddle), qPrintable(lampMiddle.name()));

        // The window as a whole: the mirror's lime area and the lamp where
        // the window has them, in a window of its size (the designed places
        // and size are the window suite's to check).
        const QImage whole = grabWindow(window);
        QCOMPARE(whole.size(), Places::WindowSize());
        const auto colourAt = [&whole](const QPoint &place) {
            return whole.pixelColor(place).name();
        };
        const QString lime = QStringLiteral("#00ff00");
        const QRect inner = mirror.adjusted(4, 4, -4, -4);
        for (const QPoint &inside : {inner.topLeft(), inner.topRight(), inner.bottomLeft(),
                                     inner.bottomRight(), inner.center()})
            QCOMPARE(colourAt(inside), lime);
        const QRect outer = mirror.adjusted(-4, -4, 4, 4);
        for (const QPoint &outside :
             {QPoint(outer.left(), mirror.center().y()), QPoint(outer.right(), mirror.center().y()),
              QPoint(mirror.center().x(), outer.top()),
              QPoint(mirror.center().x(), outer.bottom())})
            QVERIFY2(colourAt(outside) != lime,
                     qPrintable(QStringLiteral("%1,%2").arg(outside.x()).arg(outside.y())));
        QCOMPARE(whole.pixelColor(lampArea().center()), lampMiddle);
    }

    void aPortErrorComesFirstInTheMiddleOfTheScreen() {
        LampDir lamps;
        // Not a terminal: COM1 cannot be opened.
        RunningProgram lcdrx(QStringLiteral("/dev/null"), lamps.Path());
        const unsigned long box = XInput::FindWindow(kAppTitle, 15000);
        QVERIFY2(box, "the port error box appeared");
        QVERIFY2(!XInput::FindWindow(kMainCaption, 300), "the main window is not shown yet");
        const QRect where = XInput::Geometry(box);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY2((where.center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                                .arg(where.x())
                                .arg(where.y())
                                .arg(where.width())
                                .arg(where.height())));
        XInput::AskToClose(box);
        const unsigned long window = XInput::FindWindow(kMainCaption, 5000);
        QVERIFY2(window, "then the window opens");
        QTRY_VERIFY_WITH_TIMEOUT(isRed(lampColour(window)), 3000);
    }

    // Installed, and started from a folder without the lamps (a terminal's
    // home): the lamps come from the data folder beside the program's prefix,
    // the window from the program's library folder.
    void anInstalledProgramFindsItsLampsFromAnyFolder() {
        QTemporaryDir prefix, elsewhere;
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        const QString data = InstallPaths::Below(bin, InstallPaths::kDataFromProgram);
        const QString modules = InstallPaths::Below(bin, InstallPaths::kModulesFromProgram);
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(data) && QDir().mkpath(modules));
        const QString program = QDir(bin).filePath(QStringLiteral("lcdrx"));
        QVERIFY(QFile::copy(QStringLiteral(LCDRX_PROGRAM), program));
        QVERIFY(
            QFile::copy(kWindowModule, QDir(modules).filePath(QStringLiteral("lcdrx-window.so"))));
        for (const QString &name : {QStringLiteral("green.bmp"), QStringLiteral("red.bmp")}) {
            QFile lamp(QDir(data).filePath(name));
            QVERIFY(lamp.open(QIODevice::WriteOnly) && lamp.write(ShippedLamp(name)) > 0);
        }
        Pty com1;
        Child lcdrx(program, {QStringLiteral("--com1"), com1.Path()}, elsewhere.path());
        const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
        QVERIFY2(window, "the window appeared");
        QVERIFY2(!XInput::FindWindow(kAppTitle, 300), "no picture error");
        QTRY_VERIFY_WITH_TIMEOUT(isGreen(lampColour(window)), 3000);
    }

    // At scale 2 each pixel of the lamp's picture is a sharp block of four.
    void theLampIsSharpAtScale2() {
        Pty com1;
        LampDir lamps;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM), {QStringLiteral("--com1"), com1.Path()},
                    lamps.Path(), environment);
        const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
        QVERIFY2(window, "the window appeared");
        const QRect lampAtTwice = lampArea(2);
        QTRY_VERIFY_WITH_TIMEOUT(isGreen(grabWindow(window).pixelColor(lampAtTwice.center())),
                                 5000);
        const QImage lamp = grabWindow(window).copy(lampAtTwice);
        int blurred = 0;
        // The rows between the port label (Label6) and the state label (Label5).
        const QRect unscaled = lampArea();
        const int top = Places::OfObject(QStringLiteral("Label6")).bottom() + 1 - unscaled.top();
        const int bottom = Places::OfObject(QStringLiteral("Label5")).top() - unscaled.top();
        QVERIFY2(top >= 0 && bottom - top >= 16,
                 qPrintable(QStringLiteral("rows %1 to %2 of the lamp").arg(top).arg(bottom)));
        for (int y = 2 * top; y < 2 * bottom; y += 2)
            for (int x = 0; x < lamp.width(); x += 2) {
                const QRgb first = lamp.pixel(x, y);
                blurred += lamp.pixel(x + 1, y) != first || lamp.pixel(x, y + 1) != first ||
                           lamp.pixel(x + 1, y + 1) != first;
            }
        QVERIFY2(blurred == 0, qPrintable(QStringLiteral("%1 blocks of four differ").arg(blurred)));
    }

    void aFloodFromTheDisplayKeepsMemoryFlat() {
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY(window);
        // How long a typed text takes to arrive here, on a quiet line.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(Perform(window, QStringLiteral("text:Ahoj")));
        QCOMPARE(com1.Read(10000, 4), QByteArray("Ahoj"));
        const qint64 quiet = clock.elapsed();
        const long before = ResidentKiB(lcdrx.Pid());
        QByteArray burst(256 * 1024, '\0');
        for (int i = 0; i < burst.size(); ++i)
            burst[i] = char(i * 13);
        qint64 sent = 0;
        long most = before;
        clock.restart();
        while (sent < 16 * 1024 * 1024 && clock.elapsed() < 60000) {
            sent += com1.Write(burst);
            most = std::max(most, ResidentKiB(lcdrx.Pid()));
            QThread::msleep(2);
        }
        QVERIFY2(sent >= 16 * 1024 * 1024, qPrintable(QString::number(sent)));
        QVERIFY2(!ResidentSizeMeasuresTheProgram() || most - before < 4 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more while flooded").arg(most - before)));
        // A text sent right after arrives about as soon as on the quiet line:
        // nothing of the flood waits to be worked off first.
        clock.restart();
        QVERIFY(Perform(window, QStringLiteral("text:Ahoj")));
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
        QVERIFY(Perform(window, QStringLiteral("text:Ahoj")));
        QVERIFY(Perform(window, QStringLiteral("clear")));
        QTest::qWait(300);
        QVERIFY(lcdrx.Running());
        QVERIFY2(!XInput::FindWindow(kAppTitle, 300), "no message box");
        const QColor lamp = lampColour(window);
        QVERIFY2(isRed(lamp), qPrintable(lamp.name()));
    }

    void aKilledProgramLeavesThePortFree() {
        Pty com1;
        LampDir lamps;
        {
            RunningProgram first(com1.Path(), lamps.Path());
            QVERIFY(XInput::FindWindow(kMainCaption, 15000));
            QCOMPARE(::kill(pid_t(first.Pid()), SIGKILL), 0);
            QVERIFY(first.WaitForEnd(10000));
        }
        QVERIFY2(lockFileExists(com1.Path()), "the killed program left its lock file behind");
        // A real port forgets the killed program's exclusive open at its last
        // close; the stale lock file stays, and must not keep the next one off.
        com1.ResetExclusive();
        RunningProgram second(com1.Path(), lamps.Path());
        const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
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
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(isGreen(lampColour(window)), 3000);
        QVERIFY(lockFileExists(com1.Path()));
        QCOMPARE(::kill(pid_t(lcdrx.Pid()), number), 0);
        QVERIFY(lcdrx.WaitForEnd(10000));
        QCOMPARE(lcdrx.Status(), 128 + number);
        QVERIFY2(!lockFileExists(com1.Path()), "the port was closed and its lock file removed");
        PortHolder next(com1.Path());
        QCOMPARE(next.answer, QStringLiteral("open"));
    }

    // Asked to end while it waits for a device server's answer: it ends by
    // that signal at once, and says nothing failed.
    void anEndingSignalDuringAConnect_data() { anEndingSignalReleasesThePort_data(); }
    void anEndingSignalDuringAConnect() {
        QFETCH(int, number);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        LampDir lamps;
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM),
                    {QStringLiteral("--com1"),
                     QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort())},
                    lamps.Path(), {}, Child::KeepErrors);
        QVERIFY(silent.waitForNewConnection(15000));
        QTcpSocket *peer = silent.nextPendingConnection();
        // Its offer: it connected and waits for the answers.
        QVERIFY(peer->bytesAvailable() > 0 || peer->waitForReadyRead(10000));
        QCOMPARE(::kill(pid_t(lcdrx.Pid()), number), 0);
        QVERIFY(lcdrx.WaitForEnd(10000));
        QCOMPARE(lcdrx.Status(), 128 + number);
        const QByteArray said = lcdrx.Errors();
        QVERIFY2(!said.contains("COM1"), said.constData());
    }

    // The text box's context menu, Qt's own, speaks the user's language: under
    // a Czech locale it is drawn otherwise than under an English one. (The
    // system needs no Czech locale of its own for that: Qt reads the variables.)
    void theContextMenuUnderACzechLocale() {
        const QString shipped = QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                                    .filePath(QStringLiteral("qtbase_cs.qm"));
        if (!QFile::exists(shipped))
            QSKIP("qt6-translations-l10n is not installed");
        // Under qemu-user two English menus differ now and then, for a cause
        // not found yet; the translation itself is the same library's there.
        if (UnderEmulator())
            QSKIP("the menu's pictures do not repeat under the emulator (qemu-user)");
        const auto menuUnder = [](const QString &language) {
            Pty com1;
            LampDir lamps;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            environment.insert(QStringLiteral("LANGUAGE"), language);
            Child lcdrx(QStringLiteral(LCDRX_PROGRAM), {com1.Path()}, lamps.Path(), environment);
            const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
            if (!window)
                return QImage();
            // Below and right of the click, inside the menu in either language.
            const QPoint inEdit1 = Places::Named(QStringLiteral("Text k odeslání:")).center();
            const QRect inMenu(XInput::Geometry(window).topLeft() + inEdit1 + QPoint(4, 4),
                               QSize(110, 120));
            const auto grab = [&inMenu] {
                return QGuiApplication::primaryScreen()
                    ->grabWindow(0, inMenu.x(), inMenu.y(), inMenu.width(), inMenu.height())
                    .toImage();
            };
            const QImage before = grab();
            XInput::Click(window, inEdit1, 3);
            if (!QTest::qWaitFor([&] { return grab() != before; }, 5000))
                return QImage();
            QTest::qWait(300);
            return grab();
        };
        const QImage english = menuUnder(QStringLiteral("en"));
        const QImage again = menuUnder(QStringLiteral("en"));
        const QImage czech = menuUnder(QStringLiteral("cs"));
        QVERIFY(!english.isNull() && !czech.isNull());
        QVERIFY2(english == again, "the same language draws the same menu");
        QVERIFY2(czech != english, "the Czech menu differs from the English one");
    }

    // Qt's own options reach Qt; a device alone is COM1's, as serial
    // terminals take it.
    void qtsOptionsAndABareDevice() {
        Pty com1;
        LampDir lamps;
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM),
                    {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                     QStringLiteral("-style=Fusion"), QStringLiteral("-reverse"), com1.Path()},
                    lamps.Path(), WithoutDesktop(), Child::KeepErrors);
        const auto lineSpeed = [&com1] {
            const termios line = com1.Settings();
            return cfgetospeed(&line);
        };
        QTRY_COMPARE_WITH_TIMEOUT(lineSpeed(), speed_t(B9600), 10000);
        QVERIFY2(lcdrx.Running(), lcdrx.Errors().constData());
        QVERIFY2(lockFileExists(com1.Path()), "the device given alone is the one opened");
        QCOMPARE(::kill(pid_t(lcdrx.Pid()), SIGTERM), 0);
        QVERIFY(lcdrx.WaitForEnd(10000));
        QVERIFY2(!lcdrx.Errors().contains("style"), lcdrx.Errors().constData());
    }

    // A program whose window module is gone (the headless package alone)
    // names the package that has it, and one whose module is no library
    // says why, in one line; script mode needs no window.
    void withoutItsWindowModuleItSaysSoInOneLine_data() {
        QTest::addColumn<QByteArray>("module"); // what lies where the module would
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("advice");
        QTest::newRow("missing")
            << QByteArray()
            << QByteArray("lcdrx: the window is not installed: it is in the package lcdrx, ")
            << QByteArray("beside lcdrx-cli; without it lcdrx runs script mode only");
        QTest::newRow("no library")
            << QByteArray("not a library\n")
            << QByteArray("lcdrx: the program's window (lcdrx-window) cannot be loaded (")
            << QByteArray("reinstall lcdrx");
    }
    void withoutItsWindowModuleItSaysSoInOneLine() {
        QFETCH(QByteArray, module);
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, advice);
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("lcdrx"));
        QVERIFY(QFile::copy(QStringLiteral(LCDRX_PROGRAM), program));
        const QString beside = folder.filePath(QStringLiteral("lcdrx-window.so"));
        if (!module.isEmpty()) {
            QFile part(beside);
            QVERIFY(part.open(QIODevice::WriteOnly) && part.write(module) == module.size());
        }
        Pty com1;
        Child window(program, {QStringLiteral("--com1"), com1.Path()}, folder.path(),
                     QProcessEnvironment::systemEnvironment(), Child::KeepErrors);
        QVERIFY2(window.WaitForEnd(10000), "it ends at once");
        QCOMPARE(window.Status(), 1);
        const QByteArray said = window.Errors();
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.startsWith(start), said.constData());
        QVERIFY2(said.contains(advice), said.constData());
        if (!module.isEmpty())
            QVERIFY2(said.contains(QFile::encodeName(beside)), said.constData());

        Child script(program, {QStringLiteral("--com1"), com1.Path(), QStringLiteral("--clear")},
                     folder.path(), WithoutDesktop(), Child::KeepErrors);
        QVERIFY(script.WaitForEnd(10000));
        QVERIFY2(script.Status() == 0, script.Errors().constData());
        QCOMPARE(com1.Read(5000, 1), QByteArray(1, '\0'));
    }

    void withoutADesktopItSaysSoInOneLine() {
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM), {}, QString(), WithoutDesktop(),
                    Child::KeepErrors);
        QVERIFY(lcdrx.WaitForEnd(10000));
        QCOMPARE(lcdrx.Status(), 1);
        const QByteArray said = lcdrx.Errors();
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.contains("DISPLAY"), said.constData());
    }

    void closingTheWindowReleasesThePort() {
        WiredProgram run;
        auto &[com1, lamps, lcdrx, window] = run;
        QVERIFY(window);
        XInput::AskToClose(window);
        QVERIFY2(lcdrx.WaitForEnd(10000), "the program ends");
        QCOMPARE(lcdrx.Status(), 0);
        PortHolder next(com1.Path());
        QCOMPARE(next.answer, QStringLiteral("open"));
    }

    // Away from its network part, or beside a file of that name that is no
    // part of it: a port named by address says so in one line.
    void withoutItsNetworkPart_data() {
        QTest::addColumn<QByteArray>("module"); // what lies where the part would
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("advice");
        QTest::newRow("missing") << QByteArray()
                                 << QByteArray("the network part is not installed: it is in the "
                                               "package lcdrx-network, beside lcdrx-cli")
                                 << QByteArray("lcdrx-cli\n");
        QTest::newRow("no library")
            << QByteArray("not a library\n")
            << QByteArray("the program's network part (lcdrx-network) cannot be loaded (")
            << QByteArray("); reinstall lcdrx\n");
    }
    void withoutItsNetworkPart() {
        QFETCH(QByteArray, module);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, advice);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("lcdrx"));
        QVERIFY(QFile::copy(QStringLiteral(LCDRX_PROGRAM), program));
        QVERIFY(QFile::copy(kWindowModule, dir.filePath(QStringLiteral("lcdrx-window.so"))));
        if (!module.isEmpty()) {
            QFile part(dir.filePath(QStringLiteral("lcdrx-network.so")));
            QVERIFY(part.open(QIODevice::WriteOnly) && part.write(module) == module.size());
        }
        LampDir lamps;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Child lcdrx(program, {QStringLiteral("--com1"), QStringLiteral("socket://127.0.0.1:7")},
                    lamps.Path(), environment, Child::KeepErrors);
        // The line comes before the box, which nobody answers here.
        QTRY_VERIFY2_WITH_TIMEOUT(
            lcdrx.Errors().contains("lcdrx: COM1 = socket://127.0.0.1:7: " + expected),
            lcdrx.Errors().constData(), 15000);
        QVERIFY2(lcdrx.Errors().contains(advice), lcdrx.Errors().constData());
        // The reason is the file's that is there, not the other place's that has none.
        if (!module.isEmpty())
            QVERIFY2(lcdrx.Errors().contains(QFile::encodeName(dir.filePath("lcdrx-network.so"))),
                     lcdrx.Errors().constData());
        QVERIFY2(lcdrx.Running(), "no crash for want of it");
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
