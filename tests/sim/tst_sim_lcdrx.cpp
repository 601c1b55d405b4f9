// lcdrx-sim with the real lcdrx beside it, under a private X server: what a
// user types reaches the virtual panel, and either program's end ends the other.
#include "SimRun.h"
#include "support/Processes.h"
#include "support/Xvfb.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
const QString kCaption = QStringLiteral("Ovládání pro displej LCDRX50714");
const QString kSimCaption = QStringLiteral("Virtuální displej LCD RX50714");

bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(5000) || tool.exitCode() != 0)
        return false;
    if (output)
        *output = tool.readAllStandardOutput().trimmed();
    return true;
}

qint64 windowPid(unsigned long window) {
    QByteArray pid;
    xdotool({QStringLiteral("getwindowpid"), QString::number(window)}, &pid);
    return pid.toLongLong();
}

// Running, or stopped; not a zombie that nobody has reaped yet.
bool alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}
} // namespace

class LcdrxTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QFileInfo(QStringLiteral(LCDRX_PROGRAM)).absolutePath(),
                 QFileInfo(QStringLiteral(LCDRX_SIM)).absolutePath());
        if (!MountNamespacesAvailable())
            QSKIP("no private mount namespaces here");
    }

    void typedTextReachesThePanel() {
        QTemporaryDir elsewhere;
        const QString log = elsewhere.filePath(QStringLiteral("bytes.log"));
        const QByteArray before = MountsAndDevices();
        SimRun sim({QStringLiteral("--text"), QStringLiteral("--log"), log}, elsewhere.path());
        const unsigned long window = Xvfb::FindWindow(kCaption, 15000);
        QVERIFY2(window, "lcdrx's window appeared");
        const qint64 lcdrx = windowPid(window);
        QVERIFY(alive(lcdrx));

        // Into the edit box, and Enter sends: 21 characters, one past the first row.
        const QString typed = QStringLiteral("Příliš žluťoučký kůň!");
        const QString id = QString::number(window);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id,
                         QStringLiteral("120"), QStringLiteral("54"), QStringLiteral("click"),
                         QStringLiteral("1")}));
        QVERIFY(GiveKeysTo(typed));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--window"), id, typed}));
        QVERIFY(xdotool(
            {QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("Return")}));
        QStringEncoder windows1250("windows-1250");
        const QByteArray expected = windows1250.encode(typed);
        QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(log), expected, 5000);

        // lcdrx ends; so does the simulator, with lcdrx's status, leaving nothing.
        QCOMPARE(::kill(pid_t(lcdrx), SIGTERM), 0);
        QVERIFY(sim.WaitForEnd(5000));
        QCOMPARE(sim.ExitCode(), 128 + SIGTERM);
        QVERIFY(!alive(lcdrx));
        QCOMPARE(MountsAndDevices(), before);

        const ShownPanel shown = LastPanel(sim.Output());
        QVERIFY2(shown.found, sim.Output().constData());
        QCOMPARE(shown.rows,
                 (QStringList{QStringLiteral("Příliš žluťoučký kůň"),
                              QStringLiteral("!").leftJustified(20), QString(20, QLatin1Char(' ')),
                              QString(20, QLatin1Char(' '))}));
        QVERIFY2(shown.below.startsWith(QStringLiteral("backlight on")), qPrintable(shown.below));
    }

    void stoppingTheSimulatorEndsLcdrx_data() {
        QTest::addColumn<int>("signalNumber"); // 0: its window is closed
        QTest::newRow("window closed") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        // No chance to end lcdrx itself: the kernel tells lcdrx.
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void stoppingTheSimulatorEndsLcdrx() {
        QFETCH(int, signalNumber);
        const QByteArray before = MountsAndDevices();
        SimRun sim({});
        const unsigned long simWindow = Xvfb::FindWindow(kSimCaption, 15000);
        QVERIFY2(simWindow, "the simulator's window appeared");
        const unsigned long window = Xvfb::FindWindow(kCaption, 15000);
        QVERIFY2(window, "lcdrx's window appeared");
        const qint64 lcdrx = windowPid(window);
        QVERIFY(alive(lcdrx));

        if (signalNumber) {
            QCOMPARE(::kill(pid_t(sim.Pid()), signalNumber), 0);
        } else {
            Xvfb::AskToClose(simWindow);
        }
        QVERIFY(sim.WaitForEnd(5000));
        if (signalNumber != SIGKILL)
            QCOMPARE(sim.ExitCode(), 128 + SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(lcdrx), 5000);
        QCOMPARE(MountsAndDevices(), before);
    }
};

int main(int argc, char *argv[]) {
    Xvfb server;
    if (!server.Running()) {
        std::fputs("cannot start Xvfb\n", stderr);
        return 1;
    }
    QCoreApplication app(argc, argv);
    LcdrxTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sim_lcdrx.moc"
