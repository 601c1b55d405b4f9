// Script mode as a script starts it: the built program with --clear, --send
// and --backlight on a pseudo-terminal, no desktop in its environment.
#include "support/Processes.h"
#include "support/Pty.h"

#include "CommPortDriver.h"
#include "PortLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QString kProgram = QStringLiteral(LCDRX_PROGRAM);

// A text with letters of the code page, one it lacks, a control
// character and a letter handed over as base and accent.
const QString kMixed = QString::fromUtf16(u"Žluť\u2603\u0001e\u0301 21 °C     ");

QProcessEnvironment scriptEnvironment() {
    QProcessEnvironment environment = WithoutDesktop();
    // A platform named all the same, as a desktop session's environment has
    // it: the script mode must not load it.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The program's standard error as lines.
QStringList lines(const QByteArray &said) {
    QStringList all = QString::fromUtf8(said).split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.back().isEmpty())
        all.pop_back();
    return all;
}

// What of Qt's graphical libraries and plug-ins a process has mapped; empty
// when none.
QStringList graphicsMapped(qint64 pid, bool *readable) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    *readable = maps.open(QIODevice::ReadOnly);
    QStringList found;
    const QByteArray all = maps.readAll();
    *readable = *readable && all.contains("libQt6Core");
    for (const QByteArray &line : all.split('\n'))
        if (line.contains("/plugins/") || line.contains("Qpa.so") || line.contains("libQt6Gui") ||
            line.contains("libQt6Widgets"))
            found << QString::fromLocal8Bit(line);
    return found;
}

// Whether another program may take the device now: the port was released.
bool released(const QString &device) {
    PortHolder next(device, QStringLiteral("--flock"));
    return next.answer == QLatin1String("open") && !ExclusiveFlag(device) &&
           !QFileInfo::exists(LockFileOf(device));
}
} // namespace

class ScriptTest : public QObject {
    Q_OBJECT
    // How long a program waiting for input took to end on a signal: the rows
    // during a send compare with it (the rows run in order).
    qint64 idleEnd = -1;
    static constexpr qint64 kOutputTimeoutMs = 4000;
private slots:
    // The commands in the order given, each one's bytes as the window sends
    // them: 0x00, 0x01, the text in Windows-1250 with "?" for what has none.
    void commandsInTheOrderGiven_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray mixed = QByteArray("\x8Elu\x9D??\xE9 21 \xB0"
                                            "C     ");
        QTest::newRow("clear, send, backlight")
            << QStringList{"--clear", "--send", kMixed, "--backlight"}
            << QByteArray(1, '\0') + mixed + '\x01';
        QTest::newRow("backlight twice around a text")
            << QStringList{"--backlight", "--send", "Teplota", "--backlight"}
            << QByteArray("\x01Teplota\x01");
        QTest::newRow("texts that look like options, and =")
            << QStringList{"--send", "-5 °C", "--send=--clear", "-clear"}
            << QByteArray("-5 \xB0"
                          "C--clear") +
                   '\0';
        QTest::newRow("an empty text sends nothing")
            << QStringList{"--send", "", "--clear"} << QByteArray(1, '\0');
    }
    void commandsInTheOrderGiven() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, bytes);
        Pty display;
        Child lcdrx(kProgram, QStringList{"--com1", display.Path()} + arguments, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        QVERIFY2(lcdrx.WaitForEnd(20000), "it ends by itself");
        QCOMPARE(lcdrx.Errors(), QByteArray());
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE(lcdrx.Output(), QByteArray());
        QCOMPARE(display.Read(3000, int(bytes.size())), bytes);
        QVERIFY2(display.Read(300).isEmpty(), "and nothing more");
    }

    // --port picks the port; a bare device and --com2 name them as for the window.
    // Started as cron starts it, under the C locale: the text arrives as
    // given, and standard error carries nothing of Qt's about the locale.
    void underTheCLocaleAsCronStartsIt() {
        Pty display;
        QProcessEnvironment environment = scriptEnvironment();
        for (const char *name : {"LANG", "LANGUAGE", "LC_CTYPE", "LC_MESSAGES"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        Child lcdrx(kProgram, {"--com1", display.Path(), "--send", "21 °C"}, QString(), environment,
                    Child::KeepErrors);
        QVERIFY2(lcdrx.WaitForEnd(20000), "it ends by itself");
        QCOMPARE(lcdrx.Errors(), QByteArray());
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE(display.Read(3000, 5), QByteArray("21 \xB0"
                                                   "C"));
    }

    void thePortThatPortNames_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("second");
        QTest::newRow("default COM1") << QString() << false;
        QTest::newRow("COM2") << QStringLiteral("COM2") << true;
        QTest::newRow("com2, in any case") << QStringLiteral("com2") << true;
        QTest::newRow("COM1 named") << QStringLiteral("COM1") << false;
    }
    void thePortThatPortNames() {
        QFETCH(QString, port);
        QFETCH(bool, second);
        Pty com1, com2;
        QStringList arguments{com1.Path(), "--com2", com2.Path(), "--send", "x"};
        if (!port.isEmpty())
            arguments << "--port" << port;
        Child lcdrx(kProgram, arguments, QString(), scriptEnvironment());
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE((second ? com2 : com1).Read(3000, 1), QByteArray("x"));
        QVERIFY((second ? com1 : com2).Read(300).isEmpty());
    }

    // Help and version start on Qt Core alone, as the loader itself tells.
    void helpAndVersionLoadNoGraphicalLibrary_data() {
        QTest::addColumn<QString>("option");
        QTest::newRow("help") << QStringLiteral("--help");
        QTest::newRow("version") << QStringLiteral("--version");
    }
    void helpAndVersionLoadNoGraphicalLibrary() {
        QFETCH(QString, option);
        QProcessEnvironment environment = scriptEnvironment();
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
        Child lcdrx(kProgram, {option}, QString(), environment, Child::KeepErrors);
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Status(), 0);
        const QByteArray loaded = lcdrx.Errors();
        QVERIFY2(loaded.contains("libQt6Core.so"), "the loader tells what it loads");
        for (const char *library : {"libQt6Gui.so", "libQt6Widgets.so", "lcdrx-window"})
            QVERIFY2(!loaded.contains(library), library);
    }

    // Each line of standard input as it comes, at the display's line settings,
    // with no graphical platform loaded; the end of the input ends the sending
    // and the commands after it follow.
    void linesOfStandardInputAsTheyCome() {
        Pty display;
        Child lcdrx(kProgram, {display.Path(), "--send", "-", "--backlight"}, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        lcdrx.Input("Teplota 21 \xC2\xB0"
                    "C\n");
        QCOMPARE(display.Read(5000, 13), QByteArray("Teplota 21 \xB0"
                                                    "C"));
        QVERIFY2(AtLineSpeed(display), "9600 baud");
        const termios line = display.Settings();
        QCOMPARE(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));
        // Waiting for the next line now: the process as it stands.
        bool readable = false;
        const QStringList plugins = graphicsMapped(lcdrx.Pid(), &readable);
        QVERIFY2(readable, "its memory map can be read");
        QVERIFY2(plugins.isEmpty(), qPrintable(plugins.join(QLatin1Char('\n'))));

        lcdrx.Input("a CR LF line\r\n\nlast, without a line end");
        QCOMPARE(display.Read(5000, 12), QByteArray("a CR LF line"));
        QVERIFY2(lcdrx.Running(), "a last line without its end waits for the end of input");
        lcdrx.CloseInput();
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Errors(), QByteArray());
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE(display.Read(3000, 25), QByteArray("last, without a line end\x01"));
    }

    // Standard input byte for byte: a NUL is one "?" and the rest of its line
    // goes; a line longer than one send carries goes in pieces, cut where no
    // character (nor a letter and its accent) is split, and says so once.
    void standardInputByteForByte_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("said");
        const QStringList pieces{
            "lcdrx: a line of standard input is longer than 3600 bytes, more than one send "
            "carries within 4 s at 9600 baud: it goes in pieces of at most 3600 bytes"};
        const QByteArray head(3599, 'A');
        const QByteArray tail(5000, 'B');
        QTest::newRow("a NUL") << QByteArray("a\0bcdef\nnext\n", 13) << QByteArray("a?bcdefnext")
                               << QStringList{};
        QTest::newRow("a long line, a letter of two bytes at the cut")
            << head + "\xC3\xA9" + tail + "\nend\n"
            << head + '\xE9' + tail + "end" << pieces;
        QTest::newRow("a long line, a letter and its accent at the cut")
            << head + "e\xCC\x81" + tail + "\n" + head + tail + "\n"
            << head + '\xE9' + tail + head + tail << pieces;
    }
    void standardInputByteForByte() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, said);
        Pty display;
        Child lcdrx(kProgram, {display.Path(), "--send", "-"}, QString(), scriptEnvironment(),
                    Child::KeepErrors);
        lcdrx.Input(input);
        lcdrx.CloseInput();
        QByteArray arrived;
        while (arrived.size() < bytes.size()) {
            const QByteArray more = display.Read(5000, int(bytes.size() - arrived.size()));
            if (more.isEmpty())
                break;
            arrived += more;
        }
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lines(lcdrx.Errors()), said);
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE(arrived.size(), bytes.size());
        QVERIFY2(arrived == bytes, "the very bytes, in order");
    }

    // --rows: each text fills a row of its own, padded with spaces, or cut to
    // it with one line that says so; the option counts wherever it stands.
    void rowsOfTheirOwn_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("said");
        const QByteArray pad(20, ' ');
        QTest::newRow("a status screen from standard input")
            << QStringList{"--clear", "--rows", "--send", "-"}
            << QByteArray("IP 10.0.0.7\nload 0.42\n\ndisk 81 % full, check it\n")
            << QByteArray(1, '\0') + "IP 10.0.0.7" + pad.left(9) + "load 0.42" + pad.left(11) +
                   pad + "disk 81 % full, chec"
            << QStringList{"lcdrx: --rows: text 4 has 24 cells, more than a row of 20: it is "
                           "cut to the row, as is any longer text after it"};
        QTest::newRow("texts of the command line, a width of 8")
            << QStringList{"--send", "Ahoj", "--send", "Žluťoučký", "--rows", "--width", "8"}
            << QByteArray() << QByteArray("Ahoj    \x8Elu\x9Dou\xE8k")
            << QStringList{"lcdrx: --rows: text 2 has 9 cells, more than a row of 8: it is cut "
                           "to the row, as is any longer text after it"};
        QTest::newRow("a long line of standard input, one row")
            << QStringList{"--rows", "--send", "-"} << QByteArray(10000, 'x') + "\nok\n"
            << QByteArray(20, 'x') + "ok" + pad.left(18)
            << QStringList{"lcdrx: --rows: text 1 has 10000 cells, more than a row of 20: it is "
                           "cut to the row, as is any longer text after it"};
    }
    void rowsOfTheirOwn() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, said);
        Pty display;
        Child lcdrx(kProgram, QStringList{display.Path()} + arguments, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        lcdrx.Input(input);
        lcdrx.CloseInput();
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lines(lcdrx.Errors()), said);
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE(display.Read(3000, int(bytes.size())), bytes);
        QVERIFY2(display.Read(300).isEmpty(), "and nothing more");
    }

    // --wait: a device that comes later (a link to it made after the start,
    // as udev makes /dev/serial/by-id), or a server that starts listening
    // later, is opened once it is there; one that never comes is status 1
    // with the reason, after the wait.
    void waitsForALateDevice_data() {
        QTest::addColumn<bool>("server");
        QTest::newRow("a serial device") << false;
        QTest::newRow("a device server's port") << true;
    }
    void waitsForALateDevice() {
        QFETCH(bool, server);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString link = folder.filePath(QStringLiteral("ttyLATE"));
        Pty display;
        // The server's port, bound but not listening yet: connections to it
        // are refused, and no other program can take it meanwhile.
        const int reserved = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(reserved >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(reserved, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::getsockname(reserved, reinterpret_cast<sockaddr *>(&address), &size) == 0);
        QTcpServer listener;
        const QString device =
            server ? QStringLiteral("socket://127.0.0.1:%1").arg(ntohs(address.sin_port)) : link;
        Child lcdrx(kProgram, {device, "--wait", "20", "--send", "late"}, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        QTest::qWait(1000);
        QVERIFY2(lcdrx.Running(), "it waits");
        QByteArray got;
        if (server) {
            QVERIFY(::listen(reserved, 1) == 0);
            QVERIFY(listener.setSocketDescriptor(reserved));
            QVERIFY(listener.waitForNewConnection(20000));
            QTcpSocket *client = listener.nextPendingConnection();
            // To lcdrx's end, and closed then, as a device server does.
            while (client->state() == QAbstractSocket::ConnectedState &&
                   client->waitForReadyRead(10000))
                got += client->readAll();
            client->close();
        } else {
            ::close(reserved);
            QVERIFY(QFile::link(display.Path(), link));
            got = display.Read(20000, 4);
        }
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Errors(), QByteArray());
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE(got, QByteArray("late"));
    }
    void aWaitThatEndsWithoutTheDevice() {
        const QString missing = QStringLiteral("/dev/%1").arg(OwnName(QStringLiteral("none")));
        QElapsedTimer waited;
        waited.start();
        Child lcdrx(kProgram, {missing, "--wait", "1", "--clear"}, QString(), scriptEnvironment(),
                    Child::KeepErrors);
        QVERIFY(lcdrx.WaitForEnd(20000));
        QVERIFY2(waited.elapsed() >= 1000, "it waited");
        QCOMPARE(lcdrx.Status(), 1);
        const QStringList said = lines(lcdrx.Errors());
        QCOMPARE(said.size(), 1);
        QVERIFY2(
            said[0].startsWith(QStringLiteral("lcdrx: COM1 = %1: no such device").arg(missing)),
            qPrintable(said[0]));
        QVERIFY2(said[0].endsWith(QLatin1String(" (waited 1 s)")), qPrintable(said[0]));
    }

    // An ending signal during the wait ends it at once, by that signal.
    void anEndingSignalDuringTheWait() {
        const QString missing = QStringLiteral("/dev/%1").arg(OwnName(QStringLiteral("none")));
        Child lcdrx(kProgram, {missing, "--wait", "60", "--clear"}, QString(), scriptEnvironment(),
                    Child::KeepErrors);
        // Sent once the program hears it: before, the system's default would
        // end it the same way, whatever the wait does.
        QTRY_VERIFY_WITH_TIMEOUT(Catches(lcdrx.Pid(), SIGTERM), 15000);
        QTest::qWait(500);
        QVERIFY2(lcdrx.Running(), "it waits");
        ::kill(pid_t(lcdrx.Pid()), SIGTERM);
        QVERIFY2(lcdrx.WaitForEnd(15000), "it ends long before its wait would");
        QCOMPARE(lcdrx.Status(), 128 + SIGTERM);
        QCOMPARE(lcdrx.Errors(), QByteArray());
    }

    // A lock folder closed to the program (a unit's read-only /run/lock): the
    // port opens on its other locks, and what it takes says so, once.
    void aLockFolderThatCannotBeWritten() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString closed = folder.filePath(QStringLiteral("lock"));
        PortLock::UseLockFolderForTests(closed); // not there: it cannot be written
        Pty display;
        TPortDevices devices;
        devices.Name(pnCOM1, display.Path());
        TCommPortDriver driver(nullptr, devices);
        const bool opened = driver.Open();
        PortLock::UseLockFolderForTests({});
        QVERIFY2(opened, qPrintable(driver.LastError()));
        QCOMPARE(driver.LastNotice(),
                 QStringLiteral("COM1 = %1: the lock folder %2 cannot be written (No such file or "
                                "directory), so no lock file tells other programs that the port "
                                "is in use")
                     .arg(display.Path(), closed));
    }

    // A usage error: status 2, one line, nothing on the line, no port opened.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("--send without a text")
            << QStringList{"--clear", "--send"}
            << "lcdrx: --send needs a text, or - for standard input (see lcdrx --help)";
        QTest::newRow("COM3") << QStringList{"--port", "COM3", "--clear"}
                              << "lcdrx: --port takes COM1 or COM2, not 'COM3' (see lcdrx --help)";
        QTest::newRow("--port without a port")
            << QStringList{"--clear", "--port"}
            << "lcdrx: --port needs a port, COM1 or COM2 (see lcdrx --help)";
        QTest::newRow("--port and nothing to send")
            << QStringList{"--port", "COM2"}
            << "lcdrx: --port is for --clear, --send and --backlight, and none is given (see "
               "lcdrx --help)";
        QTest::newRow("--port twice") << QStringList{"--port", "COM1", "--port=COM2", "--clear"}
                                      << "lcdrx: --port is given twice (see lcdrx --help)";
        QTest::newRow("a value for --clear")
            << QStringList{"--clear=yes"}
            << "lcdrx: '--clear=yes' takes no value (see lcdrx --help)";
        QTest::newRow("--width without --rows")
            << QStringList{"--send", "x", "--width", "16"}
            << "lcdrx: --width is for --rows (see lcdrx --help)";
        QTest::newRow("a width of no cells")
            << QStringList{"--rows", "--width=0", "--send", "x"}
            << "lcdrx: --width takes a number of cells from 1 to 255, not '0' (see lcdrx --help)";
        QTest::newRow("--wait in minutes")
            << QStringList{"--wait", "2m", "--clear"}
            << "lcdrx: --wait takes a number of seconds from 0 to 86400, not '2m' (see lcdrx "
               "--help)";
        QTest::newRow("--wait and nothing to send")
            << QStringList{"--wait", "5"}
            << "lcdrx: --wait is for --clear, --send and --backlight, and none is given (see "
               "lcdrx --help)";
        QTest::newRow("--wait without seconds")
            << QStringList{"--clear", "--wait"}
            << "lcdrx: --wait needs a number of seconds (see lcdrx --help)";
        QTest::newRow("an unknown option beside them")
            << QStringList{"--clear", "--speed=19200"}
            << "lcdrx: Unknown option 'speed' (see lcdrx --help)";
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        Pty display;
        Child lcdrx(kProgram, QStringList{display.Path()} + arguments, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Status(), 2);
        QCOMPARE(lines(lcdrx.Errors()), QStringList{line});
        QVERIFY2(!AtLineSpeed(display), "the port was never opened");
        QVERIFY(display.Read(300).isEmpty());
    }

    // A port that another program holds, the window included: status 1 and
    // the one line that names the holder; nothing reaches the display.
    void aHeldPortIsRefusedTruthfully_data() {
        QTest::addColumn<bool>("window");
        QTest::newRow("another program") << false;
        QTest::newRow("the window") << true;
    }
    void aHeldPortIsRefusedTruthfully() {
        QFETCH(bool, window);
        Pty display;
        std::unique_ptr<PortHolder> holder;
        std::unique_ptr<Child> lcdrxWindow;
        QString name;
        qint64 pid = 0;
        if (window) {
            QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
            offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            lcdrxWindow = std::make_unique<Child>(kProgram, QStringList{display.Path()},
                                                  QFileInfo(kProgram).path(), offscreen);
            QTRY_VERIFY_WITH_TIMEOUT(AtLineSpeed(display), 20000);
            name = QStringLiteral("lcdrx");
            pid = lcdrxWindow->Pid();
        } else {
            holder = std::make_unique<PortHolder>(display.Path());
            QCOMPARE(holder->answer, QStringLiteral("open"));
            name = QStringLiteral("hold_port");
            pid = holder->program.Pid();
        }
        Child lcdrx(kProgram, {display.Path(), "--clear", "--send", "x"}, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Status(), 1);
        const QStringList said = lines(lcdrx.Errors());
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].startsWith(QStringLiteral("lcdrx: COM1 = %1: ").arg(display.Path())),
                 qPrintable(said[0]));
        QVERIFY2(said[0].contains(QStringLiteral("%1 (PID %2)").arg(name).arg(pid)),
                 qPrintable(said[0]));
        QVERIFY(display.Read(300).isEmpty());
    }

    // No such device: status 1 with the reason.
    void aMissingDevice() {
        const QString missing = QStringLiteral("/dev/%1").arg(OwnName(QStringLiteral("none")));
        Child lcdrx(kProgram, {"--com1", missing, "--clear"}, QString(), scriptEnvironment(),
                    Child::KeepErrors);
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Status(), 1);
        const QStringList said = lines(lcdrx.Errors());
        QCOMPARE(said.size(), 1);
        QVERIFY2(
            said[0].startsWith(QStringLiteral("lcdrx: COM1 = %1: no such device").arg(missing)),
            qPrintable(said[0]));
    }

    // A display that takes nothing (its end never read): the send gives up
    // after the output time with status 1, and the port is released.
    void aSendThatCannotFinish() {
        Pty display;
        const QString text(100000, QLatin1Char('x')); // far more than the terminal holds
        Child lcdrx(kProgram, {display.Path(), "--send", text, "--backlight"}, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        QVERIFY2(lcdrx.WaitForEnd(30000), "it gives up by itself");
        QCOMPARE(lcdrx.Status(), 1);
        QCOMPARE(lines(lcdrx.Errors()),
                 QStringList{QStringLiteral("lcdrx: COM1 = %1: the display did not take 100000 "
                                            "bytes within 4000 ms; is the line stopped, or is "
                                            "the device another than the display?")
                                 .arg(display.Path())});
        const QByteArray arrived = display.Read(1000);
        QVERIFY2(!arrived.contains('\x01'), "nothing after the send that failed");
        QVERIFY(released(display.Path()));
    }

    // An ending signal while waiting for input, or while a send waits for the
    // display: the program ends by it and the port is free again.
    void anEndingSignalReleasesThePort_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("sending");
        QTest::newRow("SIGTERM waiting for input") << int(SIGTERM) << false;
        QTest::newRow("SIGINT waiting for input") << int(SIGINT) << false;
        QTest::newRow("SIGHUP during a send") << int(SIGHUP) << true;
        QTest::newRow("SIGTERM during a send") << int(SIGTERM) << true;
    }
    void anEndingSignalReleasesThePort() {
        QFETCH(int, number);
        QFETCH(bool, sending);
        Pty display;
        Child lcdrx(kProgram, {display.Path(), "--send", "-", "--clear"}, QString(),
                    scriptEnvironment(), Child::KeepErrors);
        lcdrx.Input("first\n");
        QCOMPARE(display.Read(5000, 5), QByteArray("first"));
        if (sending) {
            // More than the terminal holds, with nobody reading it but
            // for the first bytes, which show that the send has begun.
            lcdrx.Input(QByteArray(40000, 'y') + '\n');
            QVERIFY(display.Read(5000, 1).startsWith('y'));
        }
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(lcdrx.Pid()), number);
        QVERIFY2(lcdrx.WaitForEnd(15000), "it ends");
        const qint64 endedAfter = sinceSignal.elapsed();
        QCOMPARE(lcdrx.Status(), 128 + number);
        QVERIFY2(!display.Read(300).contains('\0'), "the steps after it are not run");
        QVERIFY(released(display.Path()));
        // A stuck send is stopped, not waited out: the program ends about as
        // soon as one that was idle, well within the send's output time.
        if (!sending)
            idleEnd = endedAfter;
        else if (idleEnd >= 0)
            QVERIFY2(endedAfter < idleEnd + kOutputTimeoutMs / 2,
                     qPrintable(QStringLiteral("ended %1 ms after the signal, %2 ms when idle")
                                    .arg(endedAfter)
                                    .arg(idleEnd)));
    }

    // A serial device server's raw port: the same bytes over TCP.
    void aServersPort() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Child lcdrx(kProgram,
                    {QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort()), "--clear",
                     "--send", "Ahoj", "--backlight"},
                    QString(), scriptEnvironment(), Child::KeepErrors);
        QVERIFY(server.waitForNewConnection(20000));
        QTcpSocket *client = server.nextPendingConnection();
        QByteArray got;
        // Read to lcdrx's end, and closed then, as a device server does.
        while (client->state() == QAbstractSocket::ConnectedState &&
               client->waitForReadyRead(10000))
            got += client->readAll();
        client->close();
        QVERIFY(lcdrx.WaitForEnd(20000));
        QCOMPARE(lcdrx.Errors(), QByteArray());
        QCOMPARE(lcdrx.Status(), 0);
        QCOMPARE(got, QByteArray("\0Ahoj\x01", 6));
    }
};

QTEST_GUILESS_MAIN(ScriptTest)
#include "tst_script.moc"
