// lcdrx-sim's options, and lcdrx-sim with programs of its own or none, drawn
// as text into a pipe: no desktop needed.
#include "SimOutput.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/Xvfb.h"

#include "Telnet.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace {
// What a program of the tests' own sends down the line it is given.
const QByteArray kSent("x\0Hi\x01\x9e", 6);
const QString kSend = QStringLiteral("printf 'x\\000Hi\\001\\236' >\"%1\"; exit 3");

QByteArray bytesOf(std::initializer_list<unsigned char> list) {
    QByteArray out;
    for (const unsigned char byte : list)
        out.append(char(byte));
    return out;
}

// A COM-PORT-OPTION subnegotiation: IAC SB 44 CODE VALUE IAC SE.
QByteArray comPort(unsigned char code, const QByteArray &value) {
    return bytesOf({255, 250, 44, code}) + value + bytesOf({255, 240});
}

QByteArray baud(quint32 speed) {
    return bytesOf({static_cast<unsigned char>(speed >> 24),
                    static_cast<unsigned char>(speed >> 16), static_cast<unsigned char>(speed >> 8),
                    static_cast<unsigned char>(speed)});
}

// Reads from `socket` until `count` bytes came or the time ran out.
QByteArray readExactly(QTcpSocket &socket, qsizetype count, int timeoutMs = 10000) {
    QByteArray got;
    QDeadlineTimer until(timeoutMs);
    while (got.size() < count && !until.hasExpired()) {
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(int(qMax<qint64>(1, until.remainingTime())));
        got += socket.read(count - got.size());
    }
    return got;
}

// The simulator's --alone line, socket://HOST:PORT or rfc2217://HOST:PORT, as a port.
quint16 portOf(const QByteArray &url) {
    return quint16(url.mid(url.lastIndexOf(':') + 1).toUInt());
}

// The display alone on an RFC 2217 port of its choosing, drawn as text.
const QStringList kRfc2217Display{QStringLiteral("--listen-rfc2217"), QStringLiteral("0"),
                                  QStringLiteral("--alone"), QStringLiteral("--text")};

// Connects `client` to the display on the port it names first; that port, or 0.
quint16 connectToTheDisplay(Child &sim, QTcpSocket &client) {
    const QByteArray url = sim.ReadLine(10000);
    if (!url.startsWith("rfc2217://127.0.0.1:")) {
        qWarning("not an RFC 2217 port: %s", url.constData());
        return 0;
    }
    const quint16 port = portOf(url);
    client.connectToHost(QHostAddress::LocalHost, port);
    return client.waitForConnected(10000) ? port : 0;
}
} // namespace

class ProgramsTest : public QObject {
    Q_OBJECT
private slots:
    void helpNeedsNoDesktop() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--help")}, QString(),
                  WithoutDesktop(), Child::KeepErrors);
        QVERIFY(sim.WaitForEnd(10000));
        QCOMPARE(sim.Status(), 0);
        const QByteArray help = sim.Output();
        QVERIFY2(help.startsWith("Usage: lcdrx-sim [options] [-- PROGRAM [ARGS...]]\n"),
                 help.constData());
        for (const char *part : {"--text", "--alone", "--com2", "--log", "{}"})
            QVERIFY2(help.contains(part), part);
        QCOMPARE(sim.Errors(), QByteArray());
    }

    void versionNeedsNoDesktop() {
        for (const QString &option : {QStringLiteral("--version"), QStringLiteral("-v")}) {
            Child sim(QStringLiteral(LCDRX_SIM), {option}, QString(), WithoutDesktop(),
                      Child::KeepErrors);
            QVERIFY(sim.WaitForEnd(10000));
            QCOMPARE(sim.Status(), 0);
            QCOMPARE(sim.Output(), QByteArray("lcdrx-sim " LCDRX_VERSION "\n"));
            QCOMPARE(sim.Errors(), QByteArray());
        }
    }

    void badOptionsSayWhyInOneLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown option") << QStringList{"--nonsense"} << "nonsense";
        QTest::newRow("--log without a file") << QStringList{"--log"} << "log";
        QTest::newRow("--log with an empty name") << QStringList{"--log="} << "--log";
        QTest::newRow("--alone with a program") << QStringList{"--alone", "--", "cat"} << "--alone";
        QTest::newRow("--com2 with a program") << QStringList{"--com2", "--", "cat"} << "--com2";
        QTest::newRow("--com2 alone") << QStringList{"--com2", "--alone"} << "--com2";
        QTest::newRow("--listen without a value") << QStringList{"--listen"} << "listen";
        QTest::newRow("--listen with an empty value") << QStringList{"--listen="} << "--listen";
        QTest::newRow("--listen given twice")
            << QStringList{"--listen", "0", "--listen", "1"} << "more than once";
        QTest::newRow("--listen port out of range") << QStringList{"--listen", "65536"} << "65536";
        QTest::newRow("--listen port not a number")
            << QStringList{"--listen", "127.0.0.1:x"} << "\"x\"";
        QTest::newRow("--listen with no host before the colon")
            << QStringList{"--listen", ":5000"} << "no host";
        QTest::newRow("--listen IPv6 without brackets")
            << QStringList{"--listen", "::1:5000"} << "brackets";
        QTest::newRow("--listen IPv6 without its port")
            << QStringList{"--listen-rfc2217", "[::1]"} << "--listen-rfc2217";
        QTest::newRow("--listen and --listen-rfc2217")
            << QStringList{"--listen", "0", "--listen-rfc2217", "0"} << "one of them";
    }
    void badOptionsSayWhyInOneLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, why);
        Child sim(QStringLiteral(LCDRX_SIM), arguments, QString(), WithoutDesktop(),
                  Child::KeepErrors);
        QVERIFY(sim.WaitForEnd(10000));
        QCOMPARE(sim.Status(), 2);
        const QByteArray said = sim.Errors();
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.startsWith("lcdrx-sim: ") && said.contains(why.toUtf8()), said.constData());
        QCOMPARE(sim.Output(), QByteArray());
    }

    // The device where {} stands, or after the last argument; the program's
    // bytes reach the panel and the log, and its exit status is the simulator's.
    void aProgramOfItsOwn_data() {
        QTest::addColumn<QStringList>("command");
        const QString sh = QStringLiteral("sh");
        QTest::newRow("{} as an argument") << QStringList{sh, "-c", kSend.arg("$1"), sh, "{}"};
        QTest::newRow("{} inside an argument")
            << QStringList{sh, "-c", kSend.arg("${1#--port=}"), sh, "--port={}"};
        QTest::newRow("no {}: after the last argument") << QStringList{sh, "-c", kSend.arg("$0")};
    }
    void aProgramOfItsOwn() {
        QFETCH(QStringList, command);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bytes.log"));
        Child sim(QStringLiteral(LCDRX_SIM),
                  QStringList{QStringLiteral("--text"), QStringLiteral("--log"), log,
                              QStringLiteral("--")} +
                      command);
        QVERIFY(sim.WaitForEnd(15000));
        QCOMPARE(sim.Status(), 3);
        const QByteArray output = sim.Output();
        QVERIFY2(output.startsWith("lcdrx-sim: /dev/"), output.constData());
        QVERIFY2(output.left(output.indexOf('\n')).endsWith(", sh"), output.constData());
        const ShownPanel shown = LastPanel(output);
        QVERIFY2(shown.found, output.constData());
        QCOMPARE(shown.header, QStringLiteral("lcdrx-sim: sh ended with status 3"));
        QCOMPARE(shown.rows.value(0), QStringLiteral("Hiž").leftJustified(20));
        QVERIFY2(shown.below.startsWith(QStringLiteral("backlight off")), qPrintable(shown.below));
        QVERIFY2(shown.below.endsWith(QStringLiteral("78 00 48 69 01 9E")),
                 qPrintable(shown.below));
        QCOMPARE(LoggedBytes(log), kSent);
        QVERIFY2(!output.contains('\x1b'), "plain text into a pipe");
    }

    // In the terminal panel the program reads what is typed: here a program
    // that sends each line it reads to the display.
    void theProgramReadsTheTerminalsInput() {
        Child sim(QStringLiteral(LCDRX_SIM),
                  {QStringLiteral("--text"), QStringLiteral("--"), QStringLiteral("sh"),
                   QStringLiteral("-c"),
                   QStringLiteral("while IFS= read -r line; do printf %s \"$line\" >\"$1\"; done"),
                   QStringLiteral("sh"), QStringLiteral("{}")});
        sim.Input("Ahoj\n");
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
        sim.Input(" svete\n");
        sim.CloseInput();
        QVERIFY(sim.WaitForEnd(15000));
        QCOMPARE(sim.Status(), 0);
        QCOMPARE(LastPanel(sim.Output()).rows.value(0),
                 QStringLiteral("Ahoj svete").leftJustified(20));
    }

    void aProgramThatCannotStart() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--text"), QStringLiteral("--"),
                                              QStringLiteral("/nonexistent/x")});
        QVERIFY(sim.WaitForEnd(15000));
        QCOMPARE(sim.Status(), 127);
        QVERIFY2(sim.Output().contains("lcdrx-sim: cannot start /nonexistent/x"),
                 sim.Output().constData());
    }

    // A desktop that is named but cannot be reached: one line, no abort.
    void anUnreachableDesktopIsOneLine() {
        Xvfb server(QSize(640, 480), Xvfb::LeaveDisplayAlone, Xvfb::UnheldNumber());
        QVERIFY2(!server.Display().isEmpty(), "Xvfb started");
        server.Stop(false);
        QProcessEnvironment environment = WithoutDesktop();
        environment.insert(QStringLiteral("DISPLAY"), server.Display());
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--alone")}, QString(), environment,
                  Child::KeepErrors);
        QVERIFY(sim.WaitForEnd(15000));
        QCOMPARE(sim.Status(), 2);
        const QByteArray said = sim.Errors();
        QVERIFY2(said.startsWith("lcdrx-sim: no graphical desktop can be reached (DISPLAY=" +
                                 server.Display().toLocal8Bit() + ")") &&
                     said.count('\n') == 1,
                 said.constData());
    }

    // A program on the display that leaves the terminal's exclusive flag
    // behind (killed, or one that never clears it, as screen) would lock every
    // later one out while the simulator holds the other end: the simulator
    // clears it once no program has the terminal open.
    void aFlagLeftOnItsDisplayIsCleared_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("the program ends") << false;
        QTest::newRow("the program is killed") << true;
    }
    void aFlagLeftOnItsDisplayIsCleared() {
        QFETCH(bool, killed);
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--alone"), QStringLiteral("--text")});
        const QString device = QString::fromLocal8Bit(sim.ReadLine(10000));
        QVERIFY2(device.startsWith(QStringLiteral("/dev/")), qPrintable(device));
        {
            PortHolder flagging(device, QStringLiteral("--excl"));
            QCOMPARE(flagging.answer, QStringLiteral("open"));
            QVERIFY(ExclusiveFlag(device));
            if (killed)
                ::kill(pid_t(flagging.program.Pid()), SIGKILL);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!ExclusiveFlag(device), "the flag is cleared", 10000);
        // And a live holder keeps its flag; the simulator is never named as one.
        PortHolder holder(device);
        QCOMPARE(holder.answer, QStringLiteral("open"));
        QProcessEnvironment environment = WithoutDesktop();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM), {QStringLiteral("--com1"), device}, QString(),
                    environment, Child::KeepErrors);
        QTRY_VERIFY_WITH_TIMEOUT(lcdrx.Errors().contains("lcdrx: COM1"), 20000);
        const QByteArray said = lcdrx.Errors();
        QVERIFY2(said.contains("held by another program: hold_port (PID " +
                               QByteArray::number(holder.program.Pid()) + ")"),
                 said.constData());
        QVERIFY2(!said.contains("lcdrx-sim"), said.constData());
        QVERIFY(ExclusiveFlag(device));
    }

    // With no program, the device is for whoever opens it, until the simulator
    // is stopped.
    void aloneGivesTheDeviceToAnyProgram() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--alone"), QStringLiteral("--text")});
        const QString device = QString::fromLocal8Bit(sim.ReadLine(10000));
        QVERIFY2(device.startsWith(QStringLiteral("/dev/")), qPrintable(device));
        {
            PortHolder other(device);
            QCOMPARE(other.answer, QStringLiteral("open"));
        }
        QFile line(device);
        QVERIFY(line.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(line.write("Ahoj"), qint64(4));
        line.close();
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
        QCOMPARE(LastPanel(sim.Output()).header, QStringLiteral("lcdrx-sim: ") + device);
        QCOMPARE(::kill(pid_t(sim.Pid()), SIGTERM), 0);
        QVERIFY(sim.WaitForEnd(10000));
        QCOMPARE(sim.Status(), 128 + SIGTERM);
    }

    // The simulator reads the line settings as the module would: a sender at
    // 115200 garbles the panel and is told so; back at 9600 8N1, text again.
    // (A pseudo-terminal keeps the speed and the stop bits a program sets, but
    // always has 8 data bits and no parity.)
    void aSenderAtOtherSettingsGarbles() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--alone"), QStringLiteral("--text")});
        const QByteArray device = sim.ReadLine(10000);
        QVERIFY2(device.startsWith("/dev/"), device.constData());
        const int sender = ::open(device.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(sender >= 0);
        const auto setUp = [sender](speed_t speed, tcflag_t frame) {
            termios line{};
            ::tcgetattr(sender, &line);
            ::cfmakeraw(&line);
            ::cfsetispeed(&line, speed);
            ::cfsetospeed(&line, speed);
            line.c_cflag = (line.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | frame;
            return ::tcsetattr(sender, TCSANOW, &line) == 0;
        };
        const auto send = [sender](const QByteArray &bytes) {
            return ::write(sender, bytes.constData(), size_t(bytes.size())) == bytes.size();
        };
        const QString note = QStringLiteral("sent at 115200 8N1; the module expects 9600 8N1");
        QVERIFY(setUp(B115200, CS8));
        QVERIFY(send("Ahoj svete"));
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output()).after.contains(note), 10000);
        const ShownPanel garbled = LastPanel(sim.Output());
        QVERIFY2(!garbled.rows.value(0).startsWith(QLatin1String("Ahoj")),
                 qPrintable(garbled.rows.value(0)));

        QVERIFY(setUp(B9600, CS8));
        QVERIFY(send(QByteArray("\0Ahoj", 5)));
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
        QCOMPARE(LastPanel(sim.Output()).after, QStringList());
        ::close(sender);
    }

    // On TCP the display takes one client at a time, as a device server's
    // port does: its bytes reach the panel and the log; another client while
    // it is there is refused at once and told nothing, and once it has gone
    // the next one is the display's.
    void aClientOnTheListeningPort() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bytes.log"));
        Child sim(QStringLiteral(LCDRX_SIM),
                  {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--alone"),
                   QStringLiteral("--text"), QStringLiteral("--log"), log});
        const QByteArray url = sim.ReadLine(10000);
        QVERIFY2(url.startsWith("socket://127.0.0.1:") && portOf(url) > 0, url.constData());

        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, portOf(url));
        QVERIFY(first.waitForConnected(10000));
        first.write(kSent);
        QVERIFY(first.waitForBytesWritten(10000));
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Hiž").leftJustified(20), 10000);
        QCOMPARE(LastPanel(sim.Output()).header, QStringLiteral("lcdrx-sim: ") + url);
        QCOMPARE(LoggedBytes(log), kSent);

        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, portOf(url));
        QVERIFY(second.waitForConnected(10000));
        const QString refused = QStringLiteral("lcdrx-sim: refused 127.0.0.1:%1: the display has "
                                               "a client already (127.0.0.1:%2)")
                                    .arg(second.localPort())
                                    .arg(first.localPort());
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output()).after.contains(refused), 10000);
        second.write("lost");
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(second.readAll(), QByteArray());

        const quint16 firstPort = first.localPort();
        first.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(
            LastPanel(sim.Output())
                .after.contains(
                    QStringLiteral("lcdrx-sim: client 127.0.0.1:%1 left").arg(firstPort)),
            10000);
        QTcpSocket third;
        third.connectToHost(QHostAddress::LocalHost, portOf(url));
        QVERIFY(third.waitForConnected(10000));
        third.write(QByteArray("\0Ahoj", 5));
        QVERIFY(third.waitForBytesWritten(10000));
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
        QCOMPARE(LoggedBytes(log), kSent + QByteArray("\0Ahoj", 5));
    }

    // Another program: {} is the device, socket://HOST:PORT, and {host} and
    // {port} its parts, for programs that take them apart (nc, socat, bash).
    void aProgramOnTheListeningPort_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("urlHost");
        QTest::newRow("IPv4, by default") << "0"
                                          << "127.0.0.1"
                                          << "127.0.0.1";
        QTest::newRow("IPv6 loopback") << "[::1]:0"
                                       << "::1"
                                       << "[::1]";
    }
    void aProgramOnTheListeningPort() {
        QFETCH(QString, listen);
        QFETCH(QString, host);
        QFETCH(QString, urlHost);
        if (host == QLatin1String("::1") && !QTcpServer().listen(QHostAddress::LocalHostIPv6))
            QSKIP("this machine has no IPv6 loopback");
        const QString bash = QStringLiteral("bash");
        Child sim(QStringLiteral(LCDRX_SIM),
                  {QStringLiteral("--text"), QStringLiteral("--listen"), listen,
                   QStringLiteral("--"), bash, QStringLiteral("-c"),
                   QStringLiteral("echo \"device $3\"; printf 'Hi\\001' >/dev/tcp/$1/$2; exit 3"),
                   bash, QStringLiteral("{host}"), QStringLiteral("{port}"), QStringLiteral("{}")});
        QVERIFY(sim.WaitForEnd(15000));
        QCOMPARE(sim.Status(), 3);
        const QByteArray output = sim.Output();
        const QString first = QString::fromUtf8(output.left(output.indexOf('\n')));
        const QString prefix = QStringLiteral("lcdrx-sim: socket://%1:").arg(urlHost);
        QVERIFY2(first.startsWith(prefix) && first.endsWith(QLatin1String(", bash")),
                 qPrintable(first));
        const QString url = first.mid(11).chopped(6);
        QVERIFY2(url.section(QLatin1Char(':'), -1).toUInt() > 0, qPrintable(url));
        const ShownPanel shown = LastPanel(output);
        QCOMPARE(shown.rows.value(0), QStringLiteral("Hi").leftJustified(20));
        QVERIFY2(shown.below.startsWith(QStringLiteral("backlight off")), qPrintable(shown.below));
        QVERIFY2(shown.after.contains(QStringLiteral("device ") + url), output.constData());
    }

    // An address the system will not listen on: which, and why, in words a
    // user can act on.
    void anAddressThatCannotBeListenedOn_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("why");
        QTest::newRow("link-local without its interface")
            << "[fe80::1]:0"
            << "cannot listen on [fe80::1]:0: a link-local address";
        QTest::newRow("a port in use") << "127.0.0.1:IN-USE"
                                       << "another program listens on that port";
    }
    void anAddressThatCannotBeListenedOn() {
        QFETCH(QString, address);
        QFETCH(QString, why);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        address.replace(QLatin1String("IN-USE"), QString::number(holder.serverPort()));
        Child sim(QStringLiteral(LCDRX_SIM),
                  {QStringLiteral("--listen"), address, QStringLiteral("--alone"),
                   QStringLiteral("--text")},
                  QString(), WithoutDesktop(), Child::KeepErrors);
        QVERIFY(sim.WaitForEnd(10000));
        QCOMPARE(sim.Status(), 2);
        const QByteArray said = sim.Errors();
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.startsWith("lcdrx-sim: ") && said.contains(why.toUtf8()), said.constData());
    }

    // A client that floods the RFC 2217 port and reads nothing: refused
    // options are refused once, signatures not told without end, and the
    // client is dropped with the reason under the panel; the next one is
    // served as ever.
    void aFloodingClientIsDropped_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("mostAnswers");
        QTest::newRow("options refused") << bytesOf({255, 251, 1}) << bytesOf({255, 254, 1}) << 1;
        QTest::newRow("signatures") << comPort(0, QByteArray()) << comPort(100, "lcdrx-sim")
                                    << int(TelnetFloodGate::kMostPerSecond);
    }
    void aFloodingClientIsDropped() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(int, mostAnswers);
        Child sim(QStringLiteral(LCDRX_SIM), kRfc2217Display);
        QTcpSocket client;
        const quint16 port = connectToTheDisplay(sim, client);
        QVERIFY(port);
        const QByteArray flood = request.repeated(50000);
        client.write(flood);
        while (client.bytesToWrite() > 0 && client.state() == QAbstractSocket::ConnectedState)
            client.waitForBytesWritten(1000);
        const QString dropped =
            QStringLiteral("lcdrx-sim: dropped client 127.0.0.1:%1: it sends Telnet commands "
                           "without end")
                .arg(client.localPort());
        QTRY_VERIFY_WITH_TIMEOUT(
            LastPanel(sim.Output()).after.join(QLatin1Char('\n')).contains(dropped), 10000);
        QVERIFY(client.state() == QAbstractSocket::UnconnectedState ||
                client.waitForDisconnected(10000));
        const QByteArray got = client.readAll();
        QVERIFY2(got.count(answer) <= mostAnswers, qPrintable(QString::number(got.count(answer))));

        QTcpSocket next;
        next.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(next.waitForConnected(10000));
        QCOMPARE(readExactly(next, 15).size(), 15);
    }

    // The RFC 2217 port: the server's offers, no answer to an answer, each
    // setting answered with its code + 100 and the value the line has after
    // it; the data read with those settings, a doubled IAC as one 0xFF byte;
    // and the next client starts at 9600 8N1 again.
    void theComPortOptionIsAnswered() {
        Child sim(QStringLiteral(LCDRX_SIM), kRfc2217Display);
        QTcpSocket client;
        const quint16 port = connectToTheDisplay(sim, client);
        QVERIFY(port);
        // DO COM-PORT-OPTION, WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD.
        QCOMPARE(readExactly(client, 15),
                 bytesOf({255, 253, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
        // Our answers, which are not answered again; then an option refused.
        client.write(bytesOf({255, 251, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3}) +
                     bytesOf({255, 253, 1}) + comPort(1, baud(115200)) + comPort(2, bytesOf({0})) +
                     comPort(4, bytesOf({3})) + comPort(5, bytesOf({7})) +
                     comPort(0, QByteArray()));
        const QByteArray answers = bytesOf({255, 252, 1}) + comPort(101, baud(115200)) +
                                   comPort(102, bytesOf({8})) + comPort(104, bytesOf({1})) +
                                   comPort(105, bytesOf({8})) + comPort(100, "lcdrx-sim");
        QCOMPARE(readExactly(client, answers.size()), answers);

        const auto note = [](const char *settings) {
            return QStringLiteral("sent at %1; the module expects 9600 8N1")
                .arg(QLatin1String(settings));
        };
        client.write("Ahoj svete");
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output()).after.contains(note("115200 8N1")), 10000);
        QVERIFY(!LastPanel(sim.Output()).rows.value(0).startsWith(QLatin1String("Ahoj")));

        // In one write: the settings change between the bytes.
        client.write(comPort(1, baud(9600)) + QByteArray("\0A", 2) + bytesOf({255, 255}) + "j" +
                     comPort(2, bytesOf({7})) + comPort(3, bytesOf({3})) + "x");
        const QByteArray settled =
            comPort(101, baud(9600)) + comPort(102, bytesOf({7})) + comPort(103, bytesOf({3}));
        QCOMPARE(readExactly(client, settled.size()), settled);
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output()).after.contains(note("9600 7E1")), 10000);
        QVERIFY2(LastPanel(sim.Output()).rows.value(0).startsWith(QStringLiteral("A˙j")),
                 qPrintable(LastPanel(sim.Output()).rows.value(0)));

        const quint16 clientPort = client.localPort();
        client.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(
            LastPanel(sim.Output())
                .after.contains(
                    QStringLiteral("lcdrx-sim: client 127.0.0.1:%1 left").arg(clientPort)),
            10000);
        QTcpSocket next;
        next.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(next.waitForConnected(10000));
        QCOMPARE(readExactly(next, 15).size(), 15);
        next.write(QByteArray("\0Ahoj", 5));
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
        const QStringList after = LastPanel(sim.Output()).after;
        QVERIFY2(!after.join(QLatin1Char('\n')).contains(QLatin1String("sent at")),
                 qPrintable(after.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(ProgramsTest)
#include "tst_sim_programs.moc"
