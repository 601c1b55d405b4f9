// Script mode on a serial device server's port: the built program against
// servers of the test's own on 127.0.0.1, each on a thread of its own. The
// status and the line on standard error say what became of the bytes.
#include "support/Processes.h"
#include "support/Servers.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <thread>

namespace {
const QString kProgram = QStringLiteral(LCDRX_PROGRAM);
// Generous for two busy cores under the sanitizers.
constexpr int kWaitMs = 20000;
constexpr int kOutputTimeoutMs = 4000;

QProcessEnvironment scriptEnvironment() {
    QProcessEnvironment environment = WithoutDesktop();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

QString url(const QString &scheme, quint16 port) {
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
}

// What the program said on standard error, without its last line end.
QString said(Child &lcdrx) {
    return QString::fromUtf8(lcdrx.Errors()).trimmed();
}

// For a server that reads nothing more: holds the connection until the test
// is over with it.
void holdUntil(const std::atomic<bool> &over) {
    QElapsedTimer clock;
    clock.start();
    while (!over && clock.elapsed() < kWaitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Starts lcdrx with these steps on the server's port and waits for its end.
struct Run {
    Run(const QString &address, const QStringList &steps)
        : lcdrx(kProgram, QStringList{address} + steps, QString(), scriptEnvironment(),
                Child::KeepErrors) {}
    bool Ended() { return lcdrx.WaitForEnd(kWaitMs); }
    Child lcdrx;
};
} // namespace

class NetworkScriptTest : public QObject {
    Q_OBJECT

private slots:
    // A raw server that took every byte closes in order once lcdrx has
    // ended its side; one that throws bytes away resets the connection, at
    // once or later, and the script's status says so.
    void theEndOfASend_data() {
        QTest::addColumn<int>("takes");   // bytes the server reads; -1: all, to the end
        QTest::addColumn<int>("resetMs"); // then it closes, after this long
        QTest::addColumn<int>("status");
        QTest::newRow("all, then closed in order") << -1 << 0 << 0;
        QTest::newRow("100 of 3000, then reset") << 100 << 0 << 1;
        QTest::newRow("nothing, reset after 1.5 s") << 0 << 1500 << 1;
    }
    void theEndOfASend() {
        QFETCH(int, takes);
        QFETCH(int, resetMs);
        QFETCH(int, status);
        QByteArray taken;
        {
            ThreadedServer server([&](int socket) {
                taken = takes < 0 ? ReadToEnd(socket, kWaitMs) : ReadFrom(socket, takes, kWaitMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(resetMs));
            });
            Run run(url(QStringLiteral("socket"), server.port),
                    {QStringLiteral("--send"), QString(3000, QLatin1Char('x'))});
            QVERIFY(run.Ended());
            QCOMPARE(run.lcdrx.Status(), status);
            if (status == 0)
                QCOMPARE(said(run.lcdrx), QString());
            else
                QCOMPARE(said(run.lcdrx),
                         QStringLiteral("lcdrx: COM1 = %1: the server reset the connection "
                                        "instead of closing it in order; it may not have taken "
                                        "the last bytes")
                             .arg(url(QStringLiteral("socket"), server.port)));
        }
        if (status == 0)
            QCOMPARE(taken, QByteArray(3000, 'x'));
    }

    // The reason is the line's own, as the window tells it.
    void theLinesOwnReason_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("flood");     // else the server stops reading
        QTest::addColumn<QString>("reason"); // a pattern
        // Held back in the send, or once the system has taken the bytes.
        QTest::newRow("a server that takes nothing")
            << "socket" << false
            << "the server (took nothing for|did not take all of the bytes within) 4 s; "
               "connection dropped$";
        QTest::newRow("a flood of Telnet commands")
            << "rfc2217" << true << "the server sends Telnet commands without end \\(";
    }
    void theLinesOwnReason() {
        QFETCH(QString, scheme);
        QFETCH(bool, flood);
        QFETCH(QString, reason);
        std::atomic<bool> over{false};
        ThreadedServer server(
            [&](int socket) {
                if (scheme == QLatin1String("rfc2217") && !AnswerTheSetUp(socket, kWaitMs))
                    return;
                if (flood)
                    WriteTo(socket, QByteArray::fromHex("fffe01").repeated(20000));
                holdUntil(over);
            },
            4096);
        Run run(url(scheme, server.port), {QStringLiteral("--clear"), QStringLiteral("--send"),
                                           QString(flood ? 10 : 100000, QLatin1Char('y'))});
        QVERIFY(run.Ended());
        QCOMPARE(run.lcdrx.Status(), 1);
        const QString prefix = QStringLiteral("^lcdrx: COM1 = %1: ")
                                   .arg(QRegularExpression::escape(url(scheme, server.port)));
        QVERIFY2(QRegularExpression(prefix + reason).match(said(run.lcdrx)).hasMatch(),
                 qPrintable(said(run.lcdrx)));
        over = true;
    }

    // A line that the server changes after setting it up is lost: the bytes
    // would go at another speed than the display's.
    void aLineChangedLater() {
        ThreadedServer server([](int socket) {
            if (!AnswerTheSetUp(socket, kWaitMs))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            WriteTo(socket, ComPortBytes(101, QByteArray::fromHex("0001c200")) +
                                ComPortBytes(102, QByteArray(1, 7)));
            ReadToEnd(socket, kWaitMs);
        });
        Run run(url(QStringLiteral("rfc2217"), server.port),
                {QStringLiteral("--clear"), QStringLiteral("--send"), QStringLiteral("Ahoj")});
        QVERIFY(run.Ended());
        QCOMPARE(run.lcdrx.Status(), 1);
        QCOMPARE(said(run.lcdrx),
                 QStringLiteral("lcdrx: COM1 = %1: the server changed the line to 115200 baud "
                                "after it was set up; connection dropped")
                     .arg(url(QStringLiteral("rfc2217"), server.port)));
    }

    // An ending signal while a server holds a send back ends lcdrx at once,
    // by that signal, as on a local port: the send is not waited out.
    void anEndingSignalStopsASend_data() {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("socket") << "socket";
        QTest::newRow("rfc2217") << "rfc2217";
    }
    void anEndingSignalStopsASend() {
        QFETCH(QString, scheme);
        std::atomic<bool> setUp{false};
        std::atomic<bool> over{false};
        ThreadedServer server(
            [&](int socket) {
                if (scheme == QLatin1String("rfc2217") && !AnswerTheSetUp(socket, kWaitMs))
                    return;
                setUp = true;
                holdUntil(over);
            },
            4096);
        Run run(url(scheme, server.port), {QStringLiteral("--send"), QStringLiteral("-")});
        // More than the connection holds, in lines: the send that finds it
        // full waits.
        run.lcdrx.Input((QByteArray(999, 'y') + '\n').repeated(8000));
        QElapsedTimer clock;
        clock.start();
        while (!setUp && clock.elapsed() < kWaitMs)
            QTest::qWait(10);
        QVERIFY(setUp);
        // Time for the bytes to fill what the connection holds.
        QTest::qWait(1500);
        QVERIFY(run.lcdrx.Running());
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(run.lcdrx.Pid()), SIGTERM);
        QVERIFY(run.Ended());
        const qint64 took = sinceSignal.elapsed();
        QCOMPARE(run.lcdrx.Status(), 128 + SIGTERM);
        QCOMPARE(said(run.lcdrx), QString());
        QVERIFY2(took < kOutputTimeoutMs / 2, qPrintable(QString::number(took)));
        over = true;
    }
};

QTEST_GUILESS_MAIN(NetworkScriptTest)
#include "tst_network_script.moc"
