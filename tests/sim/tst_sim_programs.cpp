// lcdrx-sim's options, and lcdrx-sim with programs of its own or none, drawn
// as text into a pipe: no desktop needed.
#include "SimOutput.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/Xvfb.h"

#include "Telnet.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <optional>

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

// A terminal of the test's own: a tmux server on a private socket with one
// window, whose screen is read as a user sees it.
class Terminal {
public:
    Terminal(const QStringList &command, QSize size) {
        socket = dir.filePath(QStringLiteral("tmux"));
        started = tmux(QStringList{QStringLiteral("new-session"), QStringLiteral("-d"),
                                   QStringLiteral("-x"), QString::number(size.width()),
                                   QStringLiteral("-y"), QString::number(size.height()),
                                   QStringLiteral("--")} +
                       command)
                      .has_value();
    }
    ~Terminal() { tmux({QStringLiteral("kill-server")}); }
    bool Started() const { return started; }
    // The screen's rows, without the spaces at their ends; with what has
    // scrolled off it above them.
    QStringList Screen() const { return Rows(QStringLiteral("0")); }
    QString Everything() const { return Rows(QStringLiteral("-")).join(QLatin1Char('\n')); }
    QStringList Rows(const QString &from) const {
        const auto shown = tmux(
            {QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-S"), from});
        return shown ? QString::fromUtf8(*shown).split(QLatin1Char('\n')) : QStringList();
    }
    QString ScreenText() const { return Screen().join(QLatin1Char('\n')); }
    bool Resize(QSize size) const {
        return tmux({QStringLiteral("resize-window"), QStringLiteral("-x"),
                     QString::number(size.width()), QStringLiteral("-y"),
                     QString::number(size.height())})
            .has_value();
    }
    void Type(const QString &keys) const {
        tmux({QStringLiteral("send-keys"), QStringLiteral("-l"), keys});
    }
    // The process that the window runs.
    qint64 Pid() const {
        const auto pid = tmux({QStringLiteral("display-message"), QStringLiteral("-p"),
                               QStringLiteral("#{pane_pid}")});
        return pid ? pid->trimmed().toLongLong() : 0;
    }

private:
    std::optional<QByteArray> tmux(const QStringList &arguments) const {
        QProcess process;
        process.start(QStringLiteral("tmux"),
                      QStringList{QStringLiteral("-S"), socket, QStringLiteral("-f"),
                                  QStringLiteral("/dev/null")} +
                          arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }
    QTemporaryDir dir;
    QString socket;
    bool started = false;
};

// lcdrx-sim alone with its log, and a sender on its device.
struct LoggedDisplay {
    LoggedDisplay()
        : sim(QStringLiteral(LCDRX_SIM),
              {QStringLiteral("--alone"), QStringLiteral("--text"), QStringLiteral("--log"), log}) {
        const QByteArray device = sim.ReadLine(10000);
        if (device.startsWith("/dev/"))
            sender = ::open(device.constData(), O_RDWR | O_NOCTTY);
    }
    ~LoggedDisplay() {
        if (sender >= 0)
            ::close(sender);
    }
    // The sender's line raw, at `speed`, with one or two stop bits.
    bool SetUp(speed_t speed, bool twoStopBits = false) const {
        termios line{};
        if (::tcgetattr(sender, &line) != 0)
            return false;
        ::cfmakeraw(&line);
        ::cfsetispeed(&line, speed);
        ::cfsetospeed(&line, speed);
        line.c_cflag = twoStopBits ? line.c_cflag | CSTOPB : line.c_cflag & ~CSTOPB;
        return ::tcsetattr(sender, TCSANOW, &line) == 0;
    }
    bool Send(const QByteArray &bytes) const {
        return ::write(sender, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("bytes.log"));
    Child sim;
    int sender = -1;
};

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
        QTest::newRow("--listen port with a leading zero")
            << QStringList{"--listen", "00080"} << "\"00080\" begins with a zero; write it as 80";
        QTest::newRow("--listen bracket in a name")
            << QStringList{"--listen", "lcd]:5000"} << "a bracket inside the host";
        QTest::newRow("--listen IPv6 without its port")
            << QStringList{"--listen-rfc2217", "[::1]"} << "--listen-rfc2217";
        QTest::newRow("--listen and --listen-rfc2217")
            << QStringList{"--listen", "0", "--listen-rfc2217", "0"} << "one of them";
        QTest::newRow("--idle-limit without a port")
            << QStringList{"--idle-limit", "5"} << "--idle-limit";
        QTest::newRow("--idle-limit not a number")
            << QStringList{"--listen", "0", "--idle-limit", "5s"} << "\"5s\"";
        QTest::newRow("--idle-limit over a day")
            << QStringList{"--listen", "0", "--idle-limit", "86401"} << "86401";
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

    // Over SSH or in tmux there is no desktop for lcdrx's window: the display
    // is shown alone, under it the line that says how to send to it, and
    // that command, pasted with a text, shows the text.
    void withoutADesktopTheDisplayIsShownAlone() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--text")}, QString(),
                  WithoutDesktop());
        const QString device = QString::fromLocal8Bit(sim.ReadLine(10000));
        QVERIFY2(device.startsWith(QStringLiteral("/dev/")), qPrintable(device));
        const QString how = QStringLiteral("send to it with: ");
        QTRY_VERIFY_WITH_TIMEOUT(
            LastPanel(sim.Output()).after.join(QLatin1Char('\n')).contains(how), 10000);
        const ShownPanel shown = LastPanel(sim.Output());
        QCOMPARE(shown.header, QStringLiteral("lcdrx-sim: ") + device);
        const QString line = shown.after.filter(how).value(0);
        QVERIFY2(line.startsWith(QStringLiteral("lcdrx-sim: lcdrx's window needs a graphical "
                                                "desktop")),
                 qPrintable(line));
        QStringList command = line.mid(line.indexOf(how) + how.size()).split(QLatin1Char(' '));
        QCOMPARE(command, (QStringList{QStringLiteral("lcdrx"), QStringLiteral("--com1"), device,
                                       QStringLiteral("--send"), QStringLiteral("TEXT")}));
        command.last() = QStringLiteral("Ahoj");
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM), command.mid(1), QString(), WithoutDesktop(),
                    Child::KeepErrors);
        QVERIFY(lcdrx.WaitForEnd(15000));
        QVERIFY2(lcdrx.Status() == 0, lcdrx.Errors().constData());
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
        QVERIFY2(sim.Running(), "the display stays until it is ended");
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

    // A serial terminal, as the README starts picocom, in a real terminal: it
    // sets the terminal raw (a line end no longer returns to the left edge),
    // yet the panel stays in place with the program's lines under it, each
    // from the left edge and as it says them; and once the program is killed,
    // unable to give the terminal back, the simulator gives it back.
    void aSerialTerminalUnderThePanel_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("ready"); // its line once it has set up
        QTest::newRow("picocom") << "picocom"
                                 << "^Terminal ready$";
        // tio 2 says "Connected", tio 3 (Debian 13) "Connected to DEVICE".
        QTest::newRow("tio") << "tio"
                             << "^\\[[0-9:.]+\\] Connected( to /dev/\\S+)?$";
    }
    void aSerialTerminalUnderThePanel() {
        // Started through a terminal program of the build machine, which hands
        // it to the kernel: under qemu-user (no binfmt_misc) that cannot run.
        if (UnderEmulator())
            QSKIP("lcdrx-sim started by a program of the build machine (qemu-user)");
        QFETCH(QString, program);
        QFETCH(QString, ready);
        for (const QString &needed : {QStringLiteral("tmux"), program})
            QVERIFY2(!QStandardPaths::findExecutable(needed).isEmpty(),
                     qPrintable(needed + QStringLiteral(" is not installed (./setup test "
                                                        "installs it)")));
        const QRegularExpression readyLine(ready);
        const auto readyAt = [&readyLine](const QStringList &rows) {
            return rows.indexOf(readyLine);
        };
        const QString script =
            QStringLiteral("\"$0\" --text -- %1 -b 9600 {}; echo \"status $?\"; stty -a; "
                           "echo end; exec sleep 60")
                .arg(program);
        Terminal terminal(
            {QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral(LCDRX_SIM)},
            QSize(80, 30));
        QVERIFY2(terminal.Started(), "tmux started");
        QTRY_VERIFY2_WITH_TIMEOUT(readyAt(terminal.Screen()) > 7, qPrintable(terminal.ScreenText()),
                                  15000);
        terminal.Type(QStringLiteral("Ahoj svete"));
        const QString row = QStringLiteral("│%1│");
        QTRY_COMPARE_WITH_TIMEOUT(terminal.Screen().value(2),
                                  row.arg(QStringLiteral("Ahoj svete").leftJustified(20)), 10000);
        const QStringList screen = terminal.Screen();
        const QString shown = screen.join(QLatin1Char('\n'));
        QVERIFY2(screen.value(0).startsWith(QStringLiteral("lcdrx-sim: /dev/")) &&
                     screen.value(0).endsWith(QStringLiteral(", ") + program),
                 qPrintable(shown));
        QCOMPARE(screen.value(1), QStringLiteral("┌%1┐").arg(QString(20, QChar(0x2500))));
        for (int empty = 3; empty <= 5; ++empty)
            QCOMPARE(screen.value(empty), row.arg(QString(20, QLatin1Char(' '))));
        QCOMPARE(screen.value(6), QStringLiteral("└%1┘").arg(QString(20, QChar(0x2500))));
        QCOMPARE(screen.value(7), QStringLiteral("backlight on   41 68 6F 6A 20 73 76 65 74 65"));
        // A shorter terminal: the panel where it was, the program's last lines under it.
        QVERIFY(terminal.Resize(QSize(80, 12)));
        QTRY_COMPARE_WITH_TIMEOUT(terminal.Screen().mid(0, 8), screen.mid(0, 8), 10000);
        QVERIFY2(readyAt(terminal.Screen()) > 7, qPrintable(terminal.ScreenText()));

        const qint64 terminalProgram = ChildOf(ChildOf(terminal.Pid()));
        QVERIFY(terminalProgram > 0);
        QCOMPARE(::kill(pid_t(terminalProgram), SIGKILL), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(terminal.Screen().contains(QStringLiteral("end")),
                                  qPrintable(terminal.ScreenText()), 10000);
        const QString after = terminal.Everything();
        QVERIFY2(after.contains(QStringLiteral("status 137")), qPrintable(after));
        // The modes that the terminal had, rather than the program's raw ones.
        for (const char *mode : {"icanon", "echo", "opost", "icrnl", "isig"})
            QVERIFY2(after.contains(QRegularExpression(
                         QStringLiteral("(^|\\s)%1(\\s|$)").arg(QLatin1String(mode)),
                         QRegularExpression::MultilineOption)),
                     mode);
    }

    // The module takes a character once its stop bits are on the wire, so
    // the display takes no more than the line carries at the sender's
    // settings: N characters take at least N times (start + data + stop
    // bits) / baud, however fast the sender writes them.
    void theLineIsTakenAtTheWiresPace_data() {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("twoStopBits");
        QTest::addColumn<int>("leastMs");
        QTest::newRow("9600 8N1: 960 a second") << int(B9600) << 9600 << false << 1000;
        QTest::newRow("9600 8N2: 872 a second") << int(B9600) << 9600 << true << 1100;
        QTest::newRow("19200 8N1: 1920 a second") << int(B19200) << 19200 << false << 1000;
    }
    void theLineIsTakenAtTheWiresPace() {
        QFETCH(int, speed);
        QFETCH(int, baud);
        QFETCH(bool, twoStopBits);
        QFETCH(int, leastMs);
        LoggedDisplay display;
        QVERIFY(display.sender >= 0);
        QVERIFY(display.SetUp(speed_t(speed), twoStopBits));
        // One second's worth at the speed, at 10 bits a character.
        const QByteArray sent(baud / 10, 'A');
        const QDateTime start = QDateTime::currentDateTime();
        QVERIFY(display.Send(sent));
        QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(display.log).size(), sent.size(), 20000);
        QFile file(display.log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QVERIFY(!lines.isEmpty());
        const QDateTime last = QDateTime::fromString(
            QString::fromLatin1(lines.last().left(lines.last().indexOf(' '))), Qt::ISODateWithMs);
        // Both times are whole milliseconds, each cut short by up to one.
        QVERIFY2(start.msecsTo(last) >= leastMs - 1,
                 qPrintable(QStringLiteral("the last byte after %1 ms").arg(start.msecsTo(last))));
    }

    // A speed the system names no rate for (B0, a custom one) has no pace to
    // keep: what waits is taken at once, and what comes later too.
    void aLineWithoutASpeedIsTakenAsItComes() {
        LoggedDisplay display;
        QVERIFY(display.sender >= 0);
        QVERIFY(display.SetUp(B9600));
        // Ten seconds' worth at 9600 baud, then no speed while they wait.
        const QByteArray waiting(9600, 'A');
        QVERIFY(display.Send(waiting));
        QTRY_VERIFY_WITH_TIMEOUT(!LoggedBytes(display.log).isEmpty(), 8000);
        QVERIFY(display.SetUp(B0));
        QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(display.log).size(), waiting.size(), 8000);
        QVERIFY(display.Send("later"));
        QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(display.log), waiting + "later", 8000);
    }

    // So lcdrx's send meets its output time limit (4 s) on a long text as on
    // the module, and the rest of the text is not sent; without the pace the
    // same text goes out whole.
    void aLongSendMeetsTheSendersTimeLimit_data() {
        QTest::addColumn<bool>("paced");
        QTest::newRow("at the line's pace") << true;
        QTest::newRow("--no-pace") << false;
    }
    void aLongSendMeetsTheSendersTimeLimit() {
        QFETCH(bool, paced);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bytes.log"));
        // Far more than 4 s carry (3,840 bytes) and the system's queue holds.
        const QString text(100000, QLatin1Char('A'));
        QStringList arguments{QStringLiteral("--text"), QStringLiteral("--log"), log};
        if (!paced)
            arguments << QStringLiteral("--no-pace");
        arguments << QStringLiteral("--") << QStringLiteral(LCDRX_PROGRAM)
                  << QStringLiteral("--com1") << QStringLiteral("{}") << QStringLiteral("--send")
                  << text;
        Child sim(QStringLiteral(LCDRX_SIM), arguments, QString(), WithoutDesktop());
        QVERIFY(sim.WaitForEnd(30000));
        const QString said = LastPanel(sim.Output()).after.join(QLatin1Char('\n'));
        if (paced) {
            QCOMPARE(sim.Status(), 1);
            QVERIFY2(said.contains(QStringLiteral("the display did not take 100000 bytes within "
                                                  "4000 ms")),
                     qPrintable(said));
            QVERIFY2(LoggedBytes(log).size() < text.size() / 2,
                     qPrintable(QString::number(LoggedBytes(log).size())));
        } else {
            QCOMPARE(sim.Status(), 0);
            QCOMPARE(LoggedBytes(log), text.toLatin1());
        }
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
        if (!ExclusiveFlagKnown())
            QSKIP("this system does not tell a terminal's exclusive flag (qemu-user)");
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

    // A client that connects and says nothing is let go after the idle
    // limit, with the reason under the panel, and the next one is the
    // display's; before, the first one kept the port's one place for good.
    void anIdleClientIsLetGo_data() {
        QTest::addColumn<QString>("option");
        QTest::newRow("raw") << "--listen";
        QTest::newRow("RFC 2217") << "--listen-rfc2217";
    }
    void anIdleClientIsLetGo() {
        QFETCH(QString, option);
        Child sim(QStringLiteral(LCDRX_SIM),
                  {option, QStringLiteral("0"), QStringLiteral("--alone"), QStringLiteral("--text"),
                   QStringLiteral("--idle-limit"), QStringLiteral("1")});
        const QByteArray url = sim.ReadLine(10000);
        QVERIFY2(portOf(url) > 0, url.constData());
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, portOf(url));
        QVERIFY(silent.waitForConnected(10000));
        const quint16 silentPort = silent.localPort();
        QVERIFY2(silent.state() == QAbstractSocket::UnconnectedState ||
                     silent.waitForDisconnected(30000),
                 "the silent client was never let go");
        const QString dropped = QStringLiteral("lcdrx-sim: dropped client 127.0.0.1:%1: it sent "
                                               "nothing for 1 s (--idle-limit)")
                                    .arg(silentPort);
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output()).after.contains(dropped), 10000);

        QTcpSocket next;
        next.connectToHost(QHostAddress::LocalHost, portOf(url));
        QVERIFY(next.waitForConnected(10000));
        next.write("Ahoj");
        QVERIFY(next.waitForBytesWritten(10000));
        QTRY_COMPARE_WITH_TIMEOUT(LastPanel(sim.Output()).rows.value(0),
                                  QStringLiteral("Ahoj").leftJustified(20), 10000);
    }

    // The display takes a client's bytes a bounded piece at a time: one that
    // sends a megabyte and leaves at once still has every byte taken, in order.
    void muchSentAndGoneIsTakenWhole() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bytes.log"));
        Child sim(QStringLiteral(LCDRX_SIM),
                  {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--alone"),
                   QStringLiteral("--text"), QStringLiteral("--log"), log});
        const QByteArray url = sim.ReadLine(10000);
        QVERIFY2(portOf(url) > 0, url.constData());
        QByteArray much;
        for (int i = 0; i < 1024 * 1024; ++i)
            much.append(char('A' + i % 26));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, portOf(url));
        QVERIFY(client.waitForConnected(10000));
        const quint16 clientPort = client.localPort();
        client.write(much);
        client.disconnectFromHost();
        QVERIFY(client.state() == QAbstractSocket::UnconnectedState ||
                client.waitForDisconnected(30000));
        const QString left = QStringLiteral("lcdrx-sim: client 127.0.0.1:%1 left").arg(clientPort);
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output()).after.contains(left), 30000);
        const QByteArray taken = LoggedBytes(log);
        QCOMPARE(taken.size(), much.size());
        QVERIFY2(taken == much, "the bytes came in another order");
    }

    // A client that sends data without end: the display takes it as it can
    // and leaves the rest to the system's queue, so its memory stays flat.
    void aFloodOfDataKeepsMemoryFlat() {
        Child sim(QStringLiteral(LCDRX_SIM), {QStringLiteral("--listen"), QStringLiteral("0"),
                                              QStringLiteral("--alone"), QStringLiteral("--text")});
        const QByteArray url = sim.ReadLine(10000);
        QVERIFY2(portOf(url) > 0, url.constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, portOf(url));
        QVERIFY(client.waitForConnected(10000));
        QTRY_VERIFY_WITH_TIMEOUT(LastPanel(sim.Output())
                                     .after.join(QLatin1Char('\n'))
                                     .contains(QStringLiteral("connected")),
                                 10000);
        const long before = ResidentKiB(sim.Pid());
        const QByteArray burst(256 * 1024, 'x');
        qint64 sent = 0;
        long most = before;
        QElapsedTimer clock;
        clock.start();
        while (sent < 512 * 1024 * 1024 && clock.elapsed() < 30000 &&
               client.state() == QAbstractSocket::ConnectedState) {
            if (client.bytesToWrite() < 1024 * 1024)
                sent += client.write(burst);
            client.waitForBytesWritten(10);
            // The pictures it draws are read, or it would wait on them.
            QCoreApplication::processEvents();
            most = std::max(most, ResidentKiB(sim.Pid()));
        }
        QVERIFY2(sent >= 32 * 1024 * 1024, qPrintable(QString::number(sent)));
        QVERIFY2(!ResidentSizeMeasuresTheProgram() || most - before < 8 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more while %2 MiB came")
                                .arg(most - before)
                                .arg(sent >> 20)));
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
