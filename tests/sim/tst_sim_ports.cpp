// lcdrx-ports on a pseudo-terminal, as root and as an ordinary user, on both
// ports (this machine may lack /dev/ttyS1), and lcdrx-sim with a program of
// its own on COM2.
#include "SimRun.h"
#include "support/Processes.h"
#include "support/Pty.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Neither root nor the owner of anything here.
const QStringList kAsNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                            QStringLiteral("--")};

// Returns the command's exit code, or -1 if it could not start, crashed or ran longer than 15 s,
// so a comparison with 0 fails in each of those cases. Its output goes straight to the test's own.
int run(const QStringList &command) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(command.front(), command.mid(1));
    if (!process.waitForFinished(15000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
} // namespace

class PortsTest : public QObject {
    Q_OBJECT
private slots:
    // A skip here skips every test of the class, not just this function.
    void initTestCase() {
        if (!MountNamespacesAvailable())
            QSKIP("no private mount namespaces here");
    }

    void wiresThePortToTheDevice_data() {
        QTest::addColumn<bool>("asUser");
        QTest::addColumn<int>("port");
        QTest::newRow("root, COM1") << false << 1;
        QTest::newRow("root, COM2") << false << 2;
        QTest::newRow("ordinary user, COM1") << true << 1;
        QTest::newRow("ordinary user, COM2") << true << 2;
    }
    void wiresThePortToTheDevice() {
        QFETCH(bool, asUser);
        QFETCH(int, port);
        QStringList command;
        // Run as root, the user rows drop to uid 65534 through the setpriv prefix. Run as an
        // ordinary user, the prefix stays empty, the user rows use the current uid and the root
        // rows are skipped.
        if (asUser && ::getuid() == 0)
            command = kAsNobody;
        else if (!asUser && ::getuid() != 0)
            QSKIP("needs root");
        // Tried under the same identity as the real command, since the kernel may grant user
        // namespaces to root and deny them to others.
        if (asUser && run(command + QStringList{QStringLiteral("unshare"), QStringLiteral("-r"),
                                                QStringLiteral("-m"), QStringLiteral("true")}) != 0)
            QSKIP("no user namespaces for an ordinary user here");

        Pty device;
        // The terminal belongs to the user running the test, so uid 65534 could not open it
        // without this.
        QCOMPARE(::chmod(device.Path().toLocal8Bit().constData(), 0666), 0);
        const QByteArray before = MountsAndDevices();
        // COM numbers start at 1 and ttyS numbers at 0: COM2 is /dev/ttyS1.
        const QString name = QStringLiteral("/dev/ttyS%1").arg(port - 1);
        // The shell's printf turns \000 into a zero byte. The && makes a missing /dev/null or
        // /dev/pts inside the namespace a non-zero exit status.
        command << QStringLiteral(LCDRX_PORTS) << QStringLiteral("COM%1=").arg(port) + device.Path()
                << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c")
                << QStringLiteral("printf 'wired\\000' >%1 && ls /dev/null /dev/pts >/dev/null")
                       .arg(name);
        QCOMPARE(run(command), 0);
        // The length is explicit because the sixth byte is the zero, where a plain C string would
        // end.
        QCOMPARE(device.Read(3000, 6), QByteArray("wired\0", 6));
        QCOMPARE(MountsAndDevices(), before);
    }

    // Each namespace names its own device ttyS0, so a serial lock file for that
    // name must not keep a second wired program off its own device.
    void twoWiredProgramsEachHoldTheirPort() {
        Pty first, second;
        QProcess holders[2];
        Pty *devices[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            holders[i].start(QStringLiteral(LCDRX_PORTS),
                             {QStringLiteral("COM1=") + devices[i]->Path(), QStringLiteral("--"),
                              QStringLiteral(HOLD_PORT_PROGRAM), QStringLiteral("/dev/ttyS0")});
            // The first holder has its port open before the second starts, so the two really
            // overlap.
            QTRY_VERIFY_WITH_TIMEOUT(holders[i].canReadLine(), 10000);
            QCOMPARE(holders[i].readLine(), QByteArray("open\n"));
        }
        for (QProcess &holder : holders) {
            // The end of its input is what lets a holder exit; until here both keep their ports.
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(5000));
            QCOMPARE(holder.exitCode(), 0);
        }
    }

    // Another program than lcdrx, on COM2: its bytes reach the panel and the log,
    // and its exit status is the simulator's.
    void aProgramOfItsOwnOnCom2() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bytes.log"));
        const QByteArray before = MountsAndDevices();
        SimRun sim({QStringLiteral("--text"), QStringLiteral("--log"), log,
                    QStringLiteral("--com2"), QStringLiteral("--"), QStringLiteral("sh"),
                    QStringLiteral("-c"),
                    QStringLiteral("printf 'x\\000Hi\\001\\236' >/dev/ttyS1; exit 3")});
        QVERIFY(sim.WaitForEnd(15000));
        // 3 is a status that neither success nor a common shell failure gives, so it must come
        // from the script.
        QCOMPARE(sim.ExitCode(), 3);
        const ShownPanel shown = LastPanel(sim.Output());
        QVERIFY2(shown.found, sim.Output().constData());
        // The x sent before the zero byte is no longer on the panel, while the log below still has
        // all six bytes. Octal \236 is 0x9E, shown as ž.
        QCOMPARE(shown.rows.value(0), QStringLiteral("Hiž").leftJustified(20));
        QVERIFY2(shown.below.startsWith(QStringLiteral("backlight off")), qPrintable(shown.below));
        QVERIFY2(shown.below.endsWith(QStringLiteral("78 00 48 69 01 9E")),
                 qPrintable(shown.below));
        QCOMPARE(LoggedBytes(log), QByteArray("x\0Hi\x01\x9e", 6));
        QCOMPARE(MountsAndDevices(), before);
    }
};

QTEST_GUILESS_MAIN(PortsTest)
#include "tst_sim_ports.moc"
