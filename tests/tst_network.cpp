// The network line against a real serial device server: Debian's ser2net,
// with pseudo-terminals as its serial devices, on 127.0.0.1 only.
#include "NetworkLine.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/Servers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Generous for two busy cores under the sanitizers; a working line takes
// milliseconds.
constexpr int kWaitMs = 10000;

QString url(const char *scheme, quint16 port) {
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
}

NetworkAddress parsed(const QString &text) {
    const NetworkAddress address = ParseAddress(text);
    if (!address.error.isEmpty())
        qWarning("%s: %s", qPrintable(text), qPrintable(address.error));
    return address;
}

QByteArray everyByte() {
    QByteArray bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes.append(char(byte));
    // Telnet's own sequences as data.
    return bytes + QByteArray("\xff\xff\xff\xf0\xff\xfa\x2c\x01\r\n\r\0", 13);
}

// Opens and waits for the outcome; the reason of a failure in *why.
bool openLine(NetworkLine &line, const QString &to, QString *why = nullptr,
              int timeoutMs = NetworkLine::kConnectTimeoutMs) {
    QSignalSpy opened(&line, &NetworkLine::Opened);
    QSignalSpy failed(&line, &NetworkLine::Failed);
    line.Open(parsed(to), timeoutMs);
    QElapsedTimer clock;
    clock.start();
    while (opened.isEmpty() && failed.isEmpty() && clock.elapsed() < timeoutMs + kWaitMs)
        QTest::qWait(5);
    if (why && !failed.isEmpty())
        *why = failed.first().first().toString();
    return !opened.isEmpty() && line.IsOpen();
}

// A listening socket on 127.0.0.1 that the test accepts nothing from, with
// this backlog and (unless 0) receive buffer; its address in *at, or -1.
int loopbackListener(int backlog, int receiveBuffer, sockaddr_in *at) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof *at;
    if ((receiveBuffer && ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                                       sizeof receiveBuffer) != 0) ||
        ::bind(listener, reinterpret_cast<sockaddr *>(at), sizeof *at) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(at), &size) != 0 ||
        ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// The rows of a test that runs on either kind of address.
void bothSchemes() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("rfc2217") << "rfc2217";
    QTest::newRow("raw") << "socket";
}

QByteArray receive(QSignalSpy &received, int expected) {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    int taken = 0;
    while (got.size() < expected && clock.elapsed() < kWaitMs) {
        if (taken == received.size())
            received.wait(100);
        for (; taken < received.size(); ++taken)
            got += received.at(taken).first().toByteArray();
    }
    return got;
}
} // namespace

class NetworkTest : public QObject {
    Q_OBJECT

private slots:
    void addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("good");
        QTest::addColumn<QString>("expect"); // kind:host:port, or a part of the reason
        QTest::newRow("rfc2217") << "rfc2217://lcd.example:2001" << true << "rfc:lcd.example:2001";
        QTest::newRow("raw, capitals") << "SOCKET://10.0.0.5:65535" << true << "raw:10.0.0.5:65535";
        QTest::newRow("ipv6") << "socket://[::1]:7" << true << "raw:::1:7";
        QTest::newRow("no port") << "rfc2217://lcd.example" << false << "no port";
        QTest::newRow("empty port") << "socket://lcd:" << false << "no port";
        QTest::newRow("port 0") << "socket://lcd:0" << false << "out of range";
        QTest::newRow("port too big") << "socket://lcd:65536" << false << "out of range";
        QTest::newRow("port very big")
            << "socket://lcd:99999999999999999999" << false << "out of range";
        QTest::newRow("leading zeros") << "socket://127.0.0.1:00007000" << false
                                       << "\"00007000\" begins with a zero; write it as 7000";
        QTest::newRow("zeros only") << "socket://lcd:000" << false << "out of range";
        QTest::newRow("port not a number") << "socket://lcd:+80" << false << "not a number";
        QTest::newRow("unknown scheme") << "telnet://lcd:23" << false << "unknown kind of address";
        QTest::newRow("empty host") << "rfc2217://:2001" << false << "no host";
        QTest::newRow("empty ipv6 host") << "rfc2217://[]:2001" << false << "no host";
        QTest::newRow("bare ipv6") << "socket://::1:7" << false << "in brackets";
        QTest::newRow("bracket in a bracket") << "rfc2217://[[%t]:1" << false << "a bracket inside";
        QTest::newRow("bracket in a name") << "socket://lcd]:7" << false << "a bracket inside";
        QTest::newRow("name in brackets") << "socket://[lcd]:7" << false << "only an IPv6";
        QTest::newRow("path") << "socket://lcd:7/x" << false << "nothing may follow";
        QTest::newRow("options") << "rfc2217://lcd:7?logging=debug" << false
                                 << "nothing may follow";
        QTest::newRow("space") << "socket://lcd :7" << false << "space";
    }
    void addresses() {
        QFETCH(QString, text);
        QFETCH(bool, good);
        QFETCH(QString, expect);
        QVERIFY(LooksLikeAddress(text));
        const NetworkAddress address = ParseAddress(text);
        const QString why = address.error;
        QCOMPARE(why.isEmpty(), good);
        if (good)
            QCOMPARE(QStringLiteral("%1:%2:%3")
                         .arg(address.kind == NetworkAddress::Rfc2217 ? "rfc" : "raw", address.host)
                         .arg(address.port),
                     expect);
        else
            QVERIFY2(why.contains(expect), qPrintable(why));
    }

    void devicesAreNoAddresses() {
        for (const char *device :
             {"/dev/ttyUSB0", "COM3", "\\\\.\\COM12", "./my:port", "a b://c:1"})
            QVERIFY2(!LooksLikeAddress(QLatin1String(device)), device);
    }

    // The line set to the display's 9600 baud, 1 stop bit, no flow control,
    // from ser2net's 115200 7E2 with RTS/CTS. (A pseudo-terminal keeps 8 bits
    // and no parity whatever it is told: those two are seen in telnetLayer.)
    void setsTheLine() {
        Ser2net server;
        QVERIFY(server.Start());
        NetworkLine line;
        QString why;
        QVERIFY2(openLine(line, url("rfc2217", server.rfcPort), &why), qPrintable(why));
        const termios settings = server.rfcLine.Settings();
        QCOMPARE(cfgetospeed(&settings), speed_t(B9600));
        QCOMPARE(cfgetispeed(&settings) == B9600 || cfgetispeed(&settings) == B0, true);
        QCOMPARE(settings.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(0));
        QCOMPARE(settings.c_iflag & (IXON | IXOFF), tcflag_t(0));
    }

    // What a device server sees and may send, byte for byte: our offer, a
    // refusal of every other option, the settings and nothing for the modem
    // lines; its answers, notifications and commands taken out of the data.
    void telnetLayer() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        NetworkLine line;
        QSignalSpy opened(&line, &NetworkLine::Opened);
        QSignalSpy received(&line, &NetworkLine::Received);
        line.Open(parsed(url("rfc2217", server.serverPort())));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(kWaitMs));
        QTcpSocket *peer = server.nextPendingConnection();
        // ECHO and TERMINAL-TYPE offered, the COM port asked for.
        peer->write(QByteArray::fromHex("fffb01 fffd18 fffd2c"));
        const QByteArray expected = QByteArray::fromHex(
            "fffb2c fffb00 fffd00 fffb03 fffd03"    // COM port, binary, no go-ahead
            "fffe01 fffc18"                         // the others refused
            "fffa2c 01 00002580 fff0"               // 9600 baud
            "fffa2c 02 08 fff0 fffa2c 03 01 fff0"   // 8 data bits, no parity
            "fffa2c 04 01 fff0 fffa2c 05 01 fff0"); // 1 stop bit, no flow control
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (seen.size() < expected.size() && clock.elapsed() < kWaitMs) {
            QTest::qWait(10);
            seen += peer->readAll();
        }
        QCOMPARE(seen.toHex(' '), expected.toHex(' '));
        QVERIFY(opened.isEmpty());
        // The answers, a modem state notification among them, a signature.
        peer->write(QByteArray::fromHex("fffa2c65 00002580 fff0 fffa2c6b 30 fff0 fffa2c66 08 fff0"
                                        "fffa2c67 01 fff0 fffa2c64 fff0 fffa2c68 01 fff0"));
        QTest::qWait(100);
        QVERIFY(opened.isEmpty());
        peer->write(QByteArray::fromHex("fffa2c69 01 fff0"));
        QVERIFY(opened.wait(kWaitMs));
        peer->write(QByteArray::fromHex(
            "41 fffa2c6a 60 fff0 ffff fff1 fffc00 fffb05 42 fffa2c6b ff ff fff0 0d00"));
        QCOMPARE(receive(received, 5).toHex(' '), QByteArray("41 ff 42 0d 00"));
        // WILL STATUS refused; the refusal of binary data, an answer, not answered.
        QByteArray answer;
        QTRY_COMPARE_WITH_TIMEOUT((answer += peer->readAll()).toHex(' '), QByteArray("ff fe 05"),
                                  kWaitMs);
    }

    // The speed the server is asked for is the one the line is opened with,
    // and only an answer of that speed opens it.
    void theServersLineAtTheSpeedAsked_data() {
        QTest::addColumn<quint32>("kept");
        QTest::addColumn<bool>("opens");
        QTest::newRow("kept as asked") << quint32(19200) << true;
        QTest::newRow("kept at 9600") << quint32(9600) << false;
    }
    void theServersLineAtTheSpeedAsked() {
        QFETCH(quint32, kept);
        QFETCH(bool, opens);
        ScriptedServer server([kept](QTcpSocket *peer, const QByteArray &seen) {
            AnswerTheSettingsOnce(peer, seen, ComPortAnswers(kept, 8, 1, 1, 1));
        });
        NetworkLine line;
        LineSettings settings;
        settings.baudRate = 19200;
        QCOMPARE(line.Open(url("rfc2217", server.port), settings, kWaitMs), opens);
        QVERIFY(server.seen.contains(QByteArray::fromHex("fffa2c 01 00004b00 fff0")));
        if (!opens)
            QVERIFY2(line.Error().startsWith(QLatin1String(
                         "the server keeps the line at 9600 baud, not the display's 19200 baud")),
                     qPrintable(line.Error()));
    }

    // A server that asks again and again for options that we refuse is
    // answered once per option: each refusal changes the option's state only
    // the first time. One that keeps on past the flood bound is dropped, with
    // the reason, whether or not it reads.
    void repeatedRequests_data() {
        QTest::addColumn<int>("repeats");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a few hundred times") << 300 << true;
        QTest::newRow("a flood") << 50000 << false;
    }
    void repeatedRequests() {
        QFETCH(int, repeats);
        QFETCH(bool, opens);
        ScriptedServer server([repeats](QTcpSocket *peer, const QByteArray &seen) {
            if (seen.isEmpty()) {
                // ECHO offered, TERMINAL-TYPE asked for, again and again.
                for (int i = 0; i < repeats; ++i)
                    peer->write(QByteArray::fromHex("fffb01 fffd18"));
            }
            AnswerTheSettingsOnce(peer, seen, ComPortAnswers(9600, 8, 1, 1, 1));
        });
        NetworkLine line;
        QString why;
        QCOMPARE(openLine(line, url("rfc2217", server.port), &why), opens);
        if (!opens) {
            QVERIFY2(why.startsWith(QLatin1String("the server sends Telnet commands without end")),
                     qPrintable(why));
            QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed, kWaitMs);
        }
        // Dropped, the line may not have said even the first refusal.
        for (const char *refusal : {"fffe01", "fffc18"}) {
            const qsizetype said = server.seen.count(QByteArray::fromHex(refusal));
            QVERIFY2(opens ? said == 1 : said <= 1, qPrintable(QString::number(said)));
        }
    }

    // A flood once the line is open loses the line, with the reason, as a
    // server that goes away does.
    void aFloodWhileOpen() {
        ScriptedServer server([](QTcpSocket *peer, const QByteArray &seen) {
            AnswerTheSettingsOnce(peer, seen, ComPortAnswers(9600, 8, 1, 1, 1));
        });
        NetworkLine line;
        QString why;
        QVERIFY2(openLine(line, url("rfc2217", server.port), &why), qPrintable(why));
        QSignalSpy lost(&line, &NetworkLine::Lost);
        QSignalSpy failed(&line, &NetworkLine::Failed);
        QTcpSocket *peer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((peer = server.peer) != nullptr, kWaitMs);
        peer->write(QByteArray::fromHex("fffe01").repeated(20000));
        QVERIFY(lost.wait(kWaitMs));
        QVERIFY2(lost.first().first().toString().startsWith(
                     QLatin1String("the server sends Telnet commands without end")),
                 qPrintable(lost.first().first().toString()));
        QVERIFY(!line.IsOpen());
        QCOMPARE(failed.size(), 0);
    }

    // The server's answers named as a user reads them, also those that name
    // no value at all.
    void answersAsTheySay_data() {
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QString>("named");
        const QByteArray good = ComPortAnswers(9600, 8, 1, 1, 1);
        QTest::newRow("other values")
            << ComPortAnswers(115200, 7, 3, 2, 3)
            << "115200 baud, 7 data bits, even parity, 2 stop bits, hardware flow control";
        QTest::newRow("values of 0")
            << ComPortAnswers(0, 0, 0, 0, 0)
            << "a speed answer of 0, which names none, a data size answer of 0, which names none, "
               "a parity answer of 0, which names none, a stop size answer of 0, which names "
               "none, a flow control answer of 0, which names none";
        QTest::newRow("wrong lengths")
            << ComPortBytes(101, QByteArray::fromHex("2580")) + ComPortBytes(102, {}) +
                   ComPortBytes(103, QByteArray::fromHex("0101")) + good.mid(24)
            << "a speed answer of 2 bytes, not 4, a data size answer of 0 bytes, not 1, a "
               "parity answer of 2 bytes, not 1";
        QTest::newRow("values it does not know")
            << ComPortAnswers(9600, 9, 6, 4, 7)
            << "a data size it does not name (9), a parity it does not name (6), a stop size it "
               "does not name (4), a flow control it does not name (7)";
    }
    void answersAsTheySay() {
        QFETCH(QByteArray, answers);
        QFETCH(QString, named);
        ComPortClient client;
        client.Start();
        client.Feed(QByteArray::fromHex("fffd2c"), 0);
        QCOMPARE(client.Now(), ComPortClient::SettingUp);
        client.Feed(answers, 0);
        QCOMPARE(client.Now(), ComPortClient::Refused);
        QCOMPARE(client.Why(),
                 QStringLiteral("the server keeps the line at %1, not the display's 9600 baud, 8 "
                                "data bits, no parity, 1 stop bit, no flow control; connection "
                                "closed")
                     .arg(named));
    }

    // An answer that changes the line after it was set up loses it, with
    // the reason, as a server that goes away does: the window's lamp turns
    // red. One that says the same again changes nothing.
    void aLineChangedLater() {
        ScriptedServer server([](QTcpSocket *peer, const QByteArray &seen) {
            if (AnswerTheSettingsOnce(peer, seen, ComPortAnswers(9600, 8, 1, 1, 1))) {
                QTimer::singleShot(50, peer, [peer] {
                    peer->write(ComPortAnswers(9600, 8, 1, 1, 1) +
                                ComPortBytes(101, QByteArray::fromHex("0001c200")));
                });
            }
        });
        NetworkLine line;
        QString why;
        QVERIFY2(openLine(line, url("rfc2217", server.port), &why), qPrintable(why));
        QSignalSpy lost(&line, &NetworkLine::Lost);
        QVERIFY(lost.wait(kWaitMs));
        QCOMPARE(lost.first().first().toString(),
                 QStringLiteral("the server changed the line to 115200 baud after it was set up; "
                                "connection dropped"));
        QVERIFY(!line.IsOpen());
    }

    // What waits to be said to a peer that does not read is bounded: once
    // the bound is passed the answers are refused, and none is kept.
    void heldAnswersAreBounded() {
        // A listener that never takes its connection, both ends' buffers small.
        const int small = 4096;
        sockaddr_in at{};
        const int deaf = loopbackListener(1, small, &at);
        QVERIFY(deaf >= 0);
        QTcpSocket socket;
        socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, small);
        socket.connectToHost(QHostAddress::LocalHost, ntohs(at.sin_port));
        QVERIFY(socket.waitForConnected(kWaitMs));
        socket.write(QByteArray(4 << 20, 'x'));
        QTest::qWait(50);
        QVERIFY(socket.bytesToWrite() > 0);
        TelnetAnswers answers;
        const QByteArray answer =
            QByteArray::fromHex("fffa2c64") + "lcdrx-sim" + QByteArray::fromHex("fff0");
        int said = 0;
        while (answers.Say(&socket, answer) && said < 100000)
            ++said;
        QCOMPARE(said, int(TelnetAnswers::kMostHeld / answer.size()));
        QCOMPARE(answers.Held(), qsizetype(0));
        socket.abort();
        ::close(deaf);
    }

    void bytesBothWays_data() { bothSchemes(); }
    void bytesBothWays() {
        QFETCH(QString, scheme);
        Ser2net server;
        QVERIFY(server.Start());
        const bool rfc = scheme == QLatin1String("rfc2217");
        Pty &pty = rfc ? server.rfcLine : server.rawLine;
        NetworkLine line;
        QString why;
        QVERIFY2(openLine(line,
                          url(rfc ? "rfc2217" : "socket", rfc ? server.rfcPort : server.rawPort),
                          &why),
                 qPrintable(why));
        QSignalSpy received(&line, &NetworkLine::Received);
        const QByteArray bytes = everyByte();
        QVERIFY(line.Send(bytes, 4000));
        QVERIFY(line.Send(QByteArray(1, '\xff'), 4000));
        const QByteArray arrived = pty.Read(kWaitMs, int(bytes.size()) + 1);
        QCOMPARE(arrived.toHex(' '), (bytes + '\xff').toHex(' '));
        // Nothing more: no doubled IAC left over.
        QCOMPARE(pty.Read(200, 1).toHex(' '), QByteArray());
        QCOMPARE(pty.Write(bytes), qint64(bytes.size()));
        QCOMPARE(receive(received, int(bytes.size())).toHex(' '), bytes.toHex(' '));
    }

    void refused_data() { bothSchemes(); }
    void refused() {
        QFETCH(QString, scheme);
        NetworkLine line;
        QSignalSpy failed(&line, &NetworkLine::Failed);
        line.Open(parsed(url(qPrintable(scheme), FreePort())));
        // Never from inside Open.
        QCOMPARE(failed.size(), 0);
        QVERIFY(failed.wait(kWaitMs));
        QVERIFY2(failed.first().first().toString().startsWith(QLatin1String("connection refused")),
                 qPrintable(failed.first().first().toString()));
        QVERIFY(!line.IsOpen() && !line.IsConnecting());
        QVERIFY(!line.Send("x", 100));
    }

    // A listener whose queue is full drops the connection's first packet and
    // every one after it, as a host that does not answer.
    void noAnswer() {
        sockaddr_in at{};
        const int listener = loopbackListener(0, 0, &at);
        QVERIFY(listener >= 0);
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(::connect(filler, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0);

        NetworkLine line;
        QSignalSpy failed(&line, &NetworkLine::Failed);
        QElapsedTimer clock;
        clock.start();
        line.Open(parsed(url("socket", ntohs(at.sin_port))));
        QVERIFY(clock.elapsed() < 500);
        QVERIFY(line.IsConnecting());
        QVERIFY(failed.wait(NetworkLine::kConnectTimeoutMs + kWaitMs));
        const qint64 took = clock.elapsed();
        ::close(filler);
        ::close(listener);
        QVERIFY2(took >= NetworkLine::kConnectTimeoutMs - 50 &&
                     took < NetworkLine::kConnectTimeoutMs + 2000,
                 qPrintable(QString::number(took)));
        QVERIFY2(
            failed.first().first().toString().startsWith(QLatin1String("no answer within 4 s")),
            qPrintable(failed.first().first().toString()));
    }

    // rfc2217 against a port that does not set the line up: ser2net's plain
    // Telnet says so at once; a silent server is given up within the bound.
    void notRfc2217() {
        Ser2net server;
        QVERIFY(server.Start());
        NetworkLine line;
        QString why;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!openLine(line, url("rfc2217", server.telnetPort), &why));
        QVERIFY2(why.contains(QLatin1String("refuses RFC 2217")), qPrintable(why));
        QVERIFY(clock.elapsed() < NetworkLine::kConnectTimeoutMs);

        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        clock.restart();
        QVERIFY(!openLine(line, url("rfc2217", silent.serverPort()), &why));
        QVERIFY(clock.elapsed() >= NetworkLine::kConnectTimeoutMs - 50);
        QVERIFY2(why.startsWith(QLatin1String("connected, but the line was not set up within 4 s")),
                 qPrintable(why));
    }

    // A line opened again carries nothing of its last server: a raw one's
    // last words after a Telnet refusal are no Telnet, and its in-order
    // close is a finished line.
    void aLineOpenedAgainAfterARefusal() {
        ScriptedServer refusing([](QTcpSocket *peer, const QByteArray &seen) {
            if (seen.isEmpty())
                peer->write(QByteArray::fromHex("fffe2c"));
        });
        NetworkLine line;
        QString why;
        QVERIFY(!openLine(line, url("rfc2217", refusing.port), &why));
        QVERIFY2(why.contains(QLatin1String("refuses RFC 2217")), qPrintable(why));
        ThreadedServer raw([](int socket) {
            ReadToEnd(socket, kWaitMs);
            WriteTo(socket, "bye");
        });
        QVERIFY2(openLine(line, url("socket", raw.port), &why), qPrintable(why));
        QVERIFY(line.Send("Ahoj", kWaitMs));
        QVERIFY2(line.Finish(kWaitMs), qPrintable(line.Error()));
    }

    void serverKilled_data() { bothSchemes(); }
    void serverKilled() {
        QFETCH(QString, scheme);
        Ser2net server;
        QVERIFY(server.Start());
        const bool rfc = scheme == QLatin1String("rfc2217");
        NetworkLine line;
        QString why;
        QVERIFY2(openLine(line,
                          url(rfc ? "rfc2217" : "socket", rfc ? server.rfcPort : server.rawPort),
                          &why),
                 qPrintable(why));
        QSignalSpy lost(&line, &NetworkLine::Lost);
        QSignalSpy failed(&line, &NetworkLine::Failed);
        server.Kill();
        QVERIFY(lost.wait(kWaitMs));
        QCOMPARE(lost.first().first().toString(),
                 QStringLiteral("the server closed the connection"));
        QVERIFY(!line.IsOpen());
        QVERIFY(!line.Send("x", 100));
        QTest::qWait(100);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(failed.size(), 0);
    }

    // A server that takes nothing: the send gives up within its bound and the
    // connection goes, so that nothing of it goes out later.
    void stuckSend() {
        QTcpServer stuck;
        QVERIFY(stuck.listen(QHostAddress::LocalHost, 0));
        NetworkLine line;
        QString why;
        QVERIFY2(openLine(line, url("socket", stuck.serverPort()), &why), qPrintable(why));
        QVERIFY(stuck.hasPendingConnections() || stuck.waitForNewConnection(kWaitMs));
        QTcpSocket *peer = stuck.nextPendingConnection();
        peer->setReadBufferSize(1);
        QSignalSpy lost(&line, &NetworkLine::Lost);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!line.Send(QByteArray(64 << 20, 'x'), 1000));
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 950 && took < 1000 + 1000, qPrintable(QString::number(took)));
        QVERIFY(!line.IsOpen());
        QCOMPARE(lost.size(), 0);
        QVERIFY(lost.wait(kWaitMs));
        QVERIFY2(lost.first().first().toString().contains(QLatin1String("took nothing for 1 s")),
                 qPrintable(lost.first().first().toString()));
    }
};

QTEST_GUILESS_MAIN(NetworkTest)
#include "tst_network.moc"
