// lcdrx-sim with the real lcdrx beside it, under a private X server: what a
// user types reaches the virtual panel, and either program's end ends the other.
#include "SimOutput.h"
#include "WindowFacts.h"
#include "support/Places.h"
#include "support/Processes.h"
#include "support/Steps.h"
#include "support/XInput.h"
#include "support/Xvfb.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace WindowFacts;

namespace {
// The program's command line, as the system has it.
QStringList commandLineOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList words;
    for (const QByteArray &word : file.readAll().split('\0'))
        words << QString::fromLocal8Bit(word);
    if (!words.isEmpty() && words.last().isEmpty())
        words.removeLast();
    return words;
}

// The lamp's colour in lcdrx's window.
QColor lampColour(unsigned long window) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(window)
        .toImage()
        .convertToFormat(QImage::Format_RGB32)
        .pixelColor(Places::OfObject(QStringLiteral("Image1")).center());
}

} // namespace

class LcdrxTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QFileInfo(QStringLiteral(LCDRX_PROGRAM)).absolutePath(),
                 QFileInfo(QStringLiteral(LCDRX_SIM)).absolutePath());
    }

    void typedTextReachesThePanel() {
        QTemporaryDir elsewhere;
        const QString log = elsewhere.filePath(QStringLiteral("bytes.log"));
        Child sim(QStringLiteral(LCDRX_SIM),
                  {QStringLiteral("--text"), QStringLiteral("--log"), log}, elsewhere.path());
        const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
        QVERIFY2(window, "lcdrx's window appeared");
        const qint64 lcdrx = XInput::WindowPid(window);
        QVERIFY(Alive(lcdrx));

        // Into the edit box, and Enter sends: 21 characters, one past the first row.
        const QString typed = QStringLiteral("Příliš žluťoučký kůň!");
        QVERIFY(Perform(window, QStringLiteral("text:") + typed));
        QStringEncoder windows1250("windows-1250");
        const QByteArray expected = windows1250.encode(typed);
        QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(log), expected, 10000);

        // lcdrx was started on the display's device as COM1.
        const ShownPanel first = LastPanel(sim.Output());
        QVERIFY2(first.found, sim.Output().constData());
        const QString device = first.header.section(QLatin1Char(' '), 3, 3).chopped(1);
        QCOMPARE(first.header, QStringLiteral("lcdrx-sim: COM1 = %1, lcdrx").arg(device));
        QCOMPARE(commandLineOf(lcdrx),
                 (QStringList{QStringLiteral(LCDRX_PROGRAM), QStringLiteral("--com1"), device}));

        // lcdrx ends; so does the simulator, with lcdrx's status.
        QCOMPARE(::kill(pid_t(lcdrx), SIGTERM), 0);
        QVERIFY(sim.WaitForEnd(10000));
        QCOMPARE(sim.Status(), 128 + SIGTERM);
        QVERIFY(!Alive(lcdrx));

        const ShownPanel shown = LastPanel(sim.Output());
        QVERIFY2(shown.found, sim.Output().constData());
        QCOMPARE(shown.rows,
                 (QStringList{QStringLiteral("Příliš žluťoučký kůň"),
                              QStringLiteral("!").leftJustified(20), QString(20, QLatin1Char(' ')),
                              QString(20, QLatin1Char(' '))}));
        QVERIFY2(shown.below.startsWith(QStringLiteral("backlight on")), qPrintable(shown.below));
        QVERIFY2(!sim.Output().contains('\x1b'), "plain text into a pipe");
    }

    // lcdrx opens COM1 at its start; COM2 is the device, for the Port menu.
    void com2StartsLcdrxWithTheDeviceAsCom2() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--text"), QStringLiteral("--com2")});
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output()).found, 10000);
        const QString header = LastPanel(sim.Output()).header;
        QVERIFY2(header.startsWith(QStringLiteral("lcdrx-sim: COM2 = /dev/")), qPrintable(header));
        const QString device = header.section(QLatin1Char(' '), 3, 3).chopped(1);
        QTRY_COMPARE_WITH_TIMEOUT(
            commandLineOf(ChildOf(sim.Pid())),
            (QStringList{QStringLiteral(LCDRX_PROGRAM), QStringLiteral("--com2"), device}), 10000);
    }

    // On TCP lcdrx is started on the display's socket:// (or rfc2217://)
    // name and goes online: its lamp green, what is typed on the panel at
    // 9600 8N1 (over RFC 2217, as lcdrx set the line up), nothing said.
    void lcdrxOnTheListeningPort_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("raw") << "--listen"
                             << "socket://";
        QTest::newRow("RFC 2217") << "--listen-rfc2217"
                                  << "rfc2217://";
    }
    void lcdrxOnTheListeningPort() {
        QFETCH(QString, option);
        QFETCH(QString, scheme);
        QTemporaryDir elsewhere;
        const QString log = elsewhere.filePath(QStringLiteral("bytes.log"));
        Child sim(
            QStringLiteral(LCDRX_SIM),
            {QStringLiteral("--text"), option, QStringLiteral("0"), QStringLiteral("--log"), log},
            elsewhere.path());
        const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
        QVERIFY2(window, "lcdrx's window appeared");
        const qint64 lcdrx = XInput::WindowPid(window);
        const ShownPanel first = LastPanel(sim.Output());
        const QString url = first.header.section(QLatin1Char(' '), 3, 3).chopped(1);
        QVERIFY2(url.startsWith(scheme + QStringLiteral("127.0.0.1:")), qPrintable(first.header));
        QCOMPARE(first.header, QStringLiteral("lcdrx-sim: COM1 = %1, lcdrx").arg(url));
        QCOMPARE(commandLineOf(lcdrx),
                 (QStringList{QStringLiteral(LCDRX_PROGRAM), QStringLiteral("--com1"), url}));
        QTRY_VERIFY_WITH_TIMEOUT(lampColour(window).green() > 150 && lampColour(window).red() < 100,
                                 10000);

        QVERIFY(Perform(window, QStringLiteral("text:Ahoj")));
        QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(log), QByteArray("Ahoj"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
        // lcdrx said nothing of its port, and the line was the module's.
        const QString after = LastPanel(sim.Output()).after.join(QLatin1Char('\n'));
        QVERIFY2(after.contains(QStringLiteral("lcdrx-sim: client 127.0.0.1:")) &&
                     !after.contains(QStringLiteral("lcdrx: COM1")) &&
                     !after.contains(QStringLiteral("sent at")),
                 qPrintable(after));

        QCOMPARE(::kill(pid_t(lcdrx), SIGTERM), 0);
        QVERIFY(sim.WaitForEnd(10000));
        QCOMPARE(sim.Status(), 128 + SIGTERM);
    }

    void aloneItEndsWithItsWindow() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--alone")});
        const QByteArray device = sim.ReadLine(15000);
        QVERIFY2(device.startsWith("/dev/"), device.constData());
        const unsigned long simWindow = XInput::FindWindow(kSimCaption, 15000);
        QVERIFY2(simWindow, "the simulator's window appeared");
        QCOMPARE(ChildOf(sim.Pid()), qint64(0)); // started no program
        XInput::AskToClose(simWindow);
        QVERIFY(sim.WaitForEnd(10000));
        QCOMPARE(sim.Status(), 0);
    }

    void stoppingTheSimulatorEndsLcdrx_data() {
        QTest::addColumn<int>("signalNumber"); // 0: its window is closed
        QTest::newRow("window closed") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        // No chance to end lcdrx itself: the kernel tells lcdrx.
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void stoppingTheSimulatorEndsLcdrx() {
        QFETCH(int, signalNumber);
        Child sim(QStringLiteral(LCDRX_SIM), {});
        const unsigned long simWindow = XInput::FindWindow(kSimCaption, 15000);
        QVERIFY2(simWindow, "the simulator's window appeared");
        const unsigned long window = XInput::FindWindow(kMainCaption, 15000);
        QVERIFY2(window, "lcdrx's window appeared");
        const qint64 lcdrx = XInput::WindowPid(window);
        QVERIFY(Alive(lcdrx));

        if (signalNumber)
            QCOMPARE(::kill(pid_t(sim.Pid()), signalNumber), 0);
        else
            XInput::AskToClose(simWindow);
        QVERIFY(sim.WaitForEnd(10000));
        // lcdrx was asked to end, and ended by that signal.
        QCOMPARE(sim.Status(), signalNumber == SIGKILL ? 128 + SIGKILL : 128 + SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!Alive(lcdrx), 10000);
    }
};

int main(int argc, char *argv[]) {
    Xvfb server;
    if (!server.Running()) {
        std::fputs("cannot start Xvfb\n", stderr);
        return 1;
    }
    // On the tests' X server, to look at lcdrx's window (and to build one of
    // its own, which says where the lamp is).
    QApplication app(argc, argv);
    LcdrxTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sim_lcdrx.moc"
