// The window with its display on a serial device server: Debian's ser2net on
// 127.0.0.1 with pseudo-terminals as its serial devices, and servers of the
// test's own that refuse or never answer. The same lamp, labels, tool tip,
// boxes and bytes as with a local port.
#include "support/Rig.h"
#include "support/Servers.h"
#include "support/Steps.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWindow>
#include <QtTest>

#include <termios.h>

namespace {
const QString kNoCom1 = QStringLiteral("Chyba inicializace portu Com 1");
const QString kNoCom2 = QStringLiteral("Chyba inicializace portu Com 2");

QString url(const char *scheme, quint16 port) {
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
}
} // namespace

class ServersTest : public QObject {
    Q_OBJECT
private slots:
    // rfc2217 sets ser2net's line (configured at 115200 7E2) to the display's
    // 9600 8N1; raw leaves it as the server has it. Either way the bytes are
    // the display's, and Offline ends the connection.
    void aServersPortIsAPort_data() {
        QTest::addColumn<bool>("rfc2217");
        QTest::newRow("rfc2217") << true;
        QTest::newRow("socket") << false;
    }
    void aServersPortIsAPort() {
        QFETCH(bool, rfc2217);
        Ser2net server;
        QVERIFY(server.Start());
        Pty &line = rfc2217 ? server.rfcLine : server.rawLine;
        const QString address =
            url(rfc2217 ? "rfc2217" : "socket", rfc2217 ? server.rfcPort : server.rawPort);
        Rig rig;
        rig.devices.Name(pnCOM1, address);
        TForm1 *form = rig.Start();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
        QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
        QCOMPARE(form->Label6->Caption(), QStringLiteral("COM1"));
        QCOMPARE(form->Image1->FileName(), QStringLiteral("green.bmp"));
        QCOMPARE(form->Label6->toolTip(), QStringLiteral("COM1 = %1").arg(address));
        if (rfc2217) {
            const termios settings = line.Settings();
            QCOMPARE(cfgetospeed(&settings), speed_t(B9600));
            QCOMPARE(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        }
        Perform(form, QStringLiteral("text:žluť"));
        QCOMPARE(line.Read(5000, 4), QByteArray("\x9e\x6c\x75\x9d"));
        form->Button2->click();
        form->Button3->click();
        QCOMPARE(line.Read(5000, 2), QByteArray("\x00\x01", 2));
        QCOMPARE(line.Write("answer"), qint64(6)); // taken and ignored
        Perform(form, QStringLiteral("offline"));
        QCOMPARE(form->Label5->Caption(), QStringLiteral("offline"));
        Perform(form, QStringLiteral("text:nic"));
        QCOMPARE(line.Read(300), QByteArray());
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
    }

    // Nothing there, or a server that takes the connection and says nothing:
    // the designed box with the reason under it, in time, and the window's
    // event loop kept running meanwhile.
    void aServerThatCannotBeReached_data() {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << false << "connection refused";
        QTest::newRow("no answer") << true << "not set up within 4 s";
    }
    void aServerThatCannotBeReached() {
        QFETCH(bool, silent);
        QFETCH(QString, reason);
        QTcpServer quiet;
        quint16 port = FreePort();
        if (silent) {
            QVERIFY(quiet.listen(QHostAddress::LocalHost, 0));
            port = quiet.serverPort();
        }
        Rig rig;
        rig.devices.Name(pnCOM1, url("rfc2217", port));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        TForm1 *form = rig.Start();
        const qint64 took = clock.elapsed();
        QCOMPARE(rig.boxes.Texts(), QStringList{kNoCom1});
        const QString said = rig.boxes.boxes.first().informative;
        QVERIFY2(said.startsWith(QStringLiteral("COM1 = %1: ").arg(url("rfc2217", port))),
                 qPrintable(said));
        QVERIFY2(said.contains(reason), qPrintable(said));
        QCOMPARE(form->Label5->Caption(), QStringLiteral("offline"));
        QCOMPARE(form->Image1->FileName(), QStringLiteral("red.bmp"));
        // Given up within the send's bound (4 s) and the box's answering time.
        QVERIFY2(took < 4000 + 3000, qPrintable(QString::number(took)));
        if (silent)
            QVERIFY2(ticks > 0, "the event loop stood still while it waited");
    }

    // Servers of the test's own that take the connection and then do not give
    // the display's line: the designed box, and under it (and on standard
    // error) what really happened; the connection closed; never online.
    void aServerThatGivesNoLine_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("script");
        QTest::addColumn<QString>("reason");
        QTest::newRow("takes the settings, then closes")
            << "rfc2217" << 0 << "COM1 = %1: the server closed the connection";
        QTest::newRow("keeps another line")
            << "rfc2217" << 1
            << "COM1 = %1: the server keeps the line at 115200 baud, 7 data bits, even parity, 2 "
               "stop bits, hardware flow control, not the display's";
        QTest::newRow("keeps another speed")
            << "rfc2217" << 2 << "COM1 = %1: the server keeps the line at 4800 baud, not";
        QTest::newRow("floods with requests, reads nothing")
            << "rfc2217" << 3 << "Telnet commands without end";
        QTest::newRow("raw: accepts and closes at once")
            << "socket" << 4
            << "COM1 = %1: the server closed the connection at once; has its "
               "port a client already?";
    }
    void aServerThatGivesNoLine() {
        QFETCH(QString, scheme);
        QFETCH(int, script);
        QFETCH(QString, reason);
        ScriptedServer server([script](QTcpSocket *peer, const QByteArray &seen) {
            if (script == 4) {
                peer->abort();
                return;
            }
            if (script == 3) {
                if (seen.isEmpty())
                    for (int i = 0; i < 20000; ++i)
                        peer->write(QByteArray::fromHex("fffb01fffd18"));
                return;
            }
            const QByteArray answers = script == 0   ? ComPortAnswers(9600, 8, 1, 1, 1)
                                       : script == 1 ? ComPortAnswers(115200, 7, 3, 2, 3)
                                                     : ComPortAnswers(4800, 8, 1, 1, 1);
            if (AnswerTheSettingsOnce(peer, seen, answers) && script == 0)
                peer->disconnectFromHost();
        });
        const QString address = url(qPrintable(scheme), server.port);
        Rig rig;
        rig.devices.Name(pnCOM1, address);
        TForm1 *form = rig.Start();
        QCOMPARE(rig.boxes.Texts(), QStringList{kNoCom1});
        const QString said = rig.boxes.boxes.first().informative;
        const QString expected =
            reason.contains(QLatin1String("%1")) ? reason.arg(address) : reason;
        QVERIFY2(said.contains(expected), qPrintable(said));
        QCOMPARE(form->Label5->Caption(), QStringLiteral("offline"));
        QCOMPARE(form->Image1->FileName(), QStringLiteral("red.bmp"));
        if (scheme == QLatin1String("rfc2217"))
            QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed, 5000);
    }

    // Com 2 on a server that answers late (or never): while the open waits,
    // the window claims no link and no new port, and a request to close it
    // is carried out once the outcome is known (after its box), not lost.
    void whileAServerIsLate_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("lamp"); // while waiting; none without red.bmp
        QTest::newRow("answers late") << true << "red.bmp";
        QTest::newRow("never answers") << false << "red.bmp";
        // The open goes ahead all the same.
        QTest::newRow("answers late, no red lamp") << true << "";
    }
    void whileAServerIsLate() {
        QFETCH(bool, answers);
        QFETCH(QString, lamp);
        QTcpServer late;
        QVERIFY(late.listen(QHostAddress::LocalHost, 0));
        Rig rig;
        rig.devices.Name(pnCOM2, url("rfc2217", late.serverPort()));
        TForm1 *form = rig.Start();
        form->show();
        QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
        if (lamp.isEmpty())
            rig.lamps.Remove(QStringLiteral("red.bmp"));
        int closed = 0;
        QObject::connect(form, &TForm::Closed, [&] { ++closed; });
        QStringList whileWaiting;
        QTcpSocket *peer = nullptr;
        // Taken while the open waits, for it waits for the server's answer.
        QObject::connect(&late, &QTcpServer::newConnection, [&] {
            peer = late.nextPendingConnection();
            whileWaiting << form->Label5->Caption() << form->Image1->FileName()
                         << form->Label6->Caption();
            form->windowHandle()->close();
            whileWaiting << (form->isVisible() ? "shown" : "closed");
            form->Com11->trigger(); // held, and then dropped with the close
            if (answers)
                QTimer::singleShot(300, peer, [&] {
                    peer->write(QByteArray::fromHex(
                        "fffd2c fffa2c65 00002580 fff0 fffa2c66 08 fff0 fffa2c67 01 fff0"
                        "fffa2c68 01 fff0 fffa2c69 01 fff0"));
                });
        });
        Perform(form, QStringLiteral("com2"));
        QCOMPARE(whileWaiting, (QStringList{"offline", lamp, "COM1", "shown"}));
        QCOMPARE(form->Label5->Caption(), QLatin1String(answers ? "online" : "offline"));
        // The held Com 1 never ran.
        QCOMPARE(form->Label6->Caption(), QStringLiteral("COM2"));
        QCOMPARE(rig.boxes.Texts(), answers ? QStringList() : QStringList{kNoCom2});
        QCOMPARE(closed, 1);
        QVERIFY(!form->isVisible());
    }

    // The server goes away while online: red, offline, no box, as an
    // unplugged adapter; Com 1 again once it is back.
    void aServerThatGoesAway() {
        auto server = std::make_unique<Ser2net>();
        QVERIFY(server->Start());
        Rig rig;
        rig.devices.Name(pnCOM1, url("socket", server->rawPort));
        TForm1 *form = rig.Start();
        QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
        server->Kill();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label5->Caption(), QStringLiteral("offline"), 10000);
        QCOMPARE(form->Image1->FileName(), QStringLiteral("red.bmp"));
        QCOMPARE(form->Label6->Caption(), QStringLiteral("COM1"));
        Perform(form, QStringLiteral("text:Ahoj"));
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
        QCOMPARE(form->Memo1->Text(), QStringLiteral("Ahoj"));
    }

    // A server that changes the line a moment after setting it up: red,
    // offline, no box, as a server that goes away; the texts are not sent at
    // its new speed.
    void aServerThatChangesTheLine() {
        ScriptedServer server([](QTcpSocket *peer, const QByteArray &seen) {
            if (AnswerTheSettingsOnce(peer, seen, ComPortAnswers(9600, 8, 1, 1, 1))) {
                QTimer::singleShot(50, peer, [peer] {
                    peer->write(ComPortBytes(101, QByteArray::fromHex("0001c200")) +
                                ComPortBytes(102, QByteArray(1, 7)));
                });
            }
        });
        Rig rig;
        rig.devices.Name(pnCOM1, url("rfc2217", server.port));
        TForm1 *form = rig.Start();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label5->Caption(), QStringLiteral("offline"), 10000);
        QCOMPARE(form->Image1->FileName(), QStringLiteral("red.bmp"));
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
        const qsizetype before = server.seen.size();
        Perform(form, QStringLiteral("text:Ahoj"));
        QTest::qWait(100);
        QCOMPARE(server.seen.size(), before);
    }
};

QTEST_MAIN(ServersTest)
#include "tst_servers.moc"
