// The program's options: what each form gives, and the one line for each
// bad form.
#include "program/CommandLine.h"

#include <QtTest>

// Calls ParseCommandLine in the test's own process, with "lcdrx" put before each row's arguments
// as the program name, and compares the result field by field. The two table-driven tests split
// the outcomes between them: a good command line leaves Exit unset and fills Devices, a bad one
// sets Exit to status 2 with an error text. Help and version set Exit too, but with status 0 and
// their text in Output. Qt Test runs the _data slot first and then calls the slot of the same name
// once for each row.
class OptionsTest : public QObject {
    Q_OBJECT
private slots:
    void devicesNamedOnTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("com1");
        // An empty string here means that the command line named no device for that port. Each row
        // streams its values in the order of these columns.
        QTest::addColumn<QString>("com2");
        // clang-format off
        QTest::newRow("none: the system's own")  << QStringList{} << "" << "";
        QTest::newRow("--com1 path")             << QStringList{"--com1", "/dev/ttyUSB0"} << "/dev/ttyUSB0" << "";
        QTest::newRow("--com1=path")             << QStringList{"--com1=/dev/ttyACM0"} << "/dev/ttyACM0" << "";
        QTest::newRow("--com2 by-id link")       << QStringList{"--com2", "/dev/serial/by-id/usb-FTDI-if00"} << "" << "/dev/serial/by-id/usb-FTDI-if00";
        // The name comes back as typed: no /dev/ is put before it.
        QTest::newRow("a relative path, kept")   << QStringList{"--com1", "ttyUSB0"} << "ttyUSB0" << "";
        QTest::newRow("both ports")              << QStringList{"--com1=/dev/pts/3", "--com2", "/dev/pts/4"} << "/dev/pts/3" << "/dev/pts/4";
        QTest::newRow("a Windows name, as given") << QStringList{"--com1", "com12"} << "com12" << "";
        QTest::newRow("single dash, long option") << QStringList{"-com1", "/dev/ttyS4"} << "/dev/ttyS4" << "";
        QTest::newRow("a device alone is COM1's") << QStringList{"/dev/ttyUSB0"} << "/dev/ttyUSB0" << "";
        QTest::newRow("device and --com2")       << QStringList{"/dev/ttyUSB0", "--com2", "/dev/ttyUSB1"} << "/dev/ttyUSB0" << "/dev/ttyUSB1";
        // After "--" a leading dash no longer makes an option, so this is a device name.
        QTest::newRow("a device after --")       << QStringList{"--", "-odd-name"} << "-odd-name" << "";
        // Qt's own options are left for Qt, values and all.
        QTest::newRow("-style NAME")             << QStringList{"-style", "Fusion", "/dev/ttyUSB0"} << "/dev/ttyUSB0" << "";
        QTest::newRow("-style=NAME")             << QStringList{"-style=Fusion", "--com1", "/dev/a"} << "/dev/a" << "";
        QTest::newRow("--platform, two dashes")  << QStringList{"--platform", "offscreen", "/dev/a"} << "/dev/a" << "";
        // "gtk3" and "x.qss" have to be consumed as the values of their options. Taken as plain
        // arguments, the first would become COM1's device and the second would be unexpected.
        QTest::newRow("a value like a device")   << QStringList{"-platformtheme", "gtk3", "-stylesheet", "x.qss"} << "" << "";
        // The reverse case: neither option may swallow the argument after it, or /dev/a would be
        // lost and COM1 left empty.
        QTest::newRow("options without values")  << QStringList{"-reverse", "-widgetcount", "/dev/a"} << "/dev/a" << "";
        QTest::newRow("rfc2217 server")          << QStringList{"--com1", "rfc2217://lcd.example:2001"} << "rfc2217://lcd.example:2001" << "";
        // The brackets keep the colons of the IPv6 address apart from the one before the port.
        QTest::newRow("raw server, bare")        << QStringList{"socket://[::1]:4001"} << "socket://[::1]:4001" << "";
        QTest::newRow("X11's")                   << QStringList{"-display", ":1", "-geometry", "400x300+0+0", "-nograb"} << "" << "";
        // clang-format on
    }
    void devicesNamedOnTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, com1);
        QFETCH(QString, com2);
        const CommandLine line = ParseCommandLine(QStringList{"lcdrx"} + arguments);
        // The message repeats the condition so that Exit is dereferenced only when it is set; a
        // failing row then shows the parser's own error.
        QVERIFY2(!line.Exit, line.Exit ? qPrintable(line.Exit->Error) : "");
        QCOMPARE(line.Devices.Named(pnCOM1), com1);
        QCOMPARE(line.Devices.Named(pnCOM2), com2);
    }

    void badFormsSayWhyInOneLine_data() {
        QTest::addColumn<QStringList>("arguments");
        // Only the middle of the message; the test adds the program name before it and the pointer
        // to --help after it.
        QTest::addColumn<QString>("why");
        // clang-format off
        QTest::newRow("unknown option")    << QStringList{"--baud", "19200"} << "Unknown option 'baud'";
        QTest::newRow("missing value")     << QStringList{"--com1"} << "Missing value after '--com1'";
        QTest::newRow("empty value")       << QStringList{"--com1", ""} << "--com1 needs a device, not an empty name";
        QTest::newRow("empty, = form")     << QStringList{"--com2="} << "--com2 needs a device, not an empty name";
        QTest::newRow("given twice")       << QStringList{"--com1", "/dev/a", "--com1", "/dev/b"} << "--com1 is given more than once";
        // The = form and the separate form count as the same option, so mixing them is still a
        // repeat.
        QTest::newRow("twice, both forms") << QStringList{"--com2=/dev/a", "--com2", "/dev/b"} << "--com2 is given more than once";
        QTest::newRow("two devices")       << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"} << "unexpected argument '/dev/ttyUSB1'";
        // A bare device stands for COM1, so it collides with --com1 even though each is given
        // once.
        QTest::newRow("device and --com1") << QStringList{"--com1", "/dev/a", "/dev/b"} << "the device '/dev/b' and --com1 both name COM1's device";
        QTest::newRow("an empty device")   << QStringList{""} << "the device is an empty name";
        QTest::newRow("Qt's, no value")    << QStringList{"--com1", "/dev/a", "-platform"} << "Missing value after '-platform'";
        // Unlike -style, which is accepted with = among the good forms, -platform takes its value
        // only as the next argument.
        QTest::newRow("Qt's, = form Qt lacks") << QStringList{"-platform=xcb"} << "Unknown option 'platform'";
        QTest::newRow("a server without a port") << QStringList{"--com1", "rfc2217://lcd"} << "rfc2217://lcd: no port; write rfc2217://HOST:PORT or socket://HOST:PORT";
        QTest::newRow("a scheme we do not speak") << QStringList{"telnet://lcd:23"} << "telnet://lcd:23: unknown kind of address \"telnet://\"; write rfc2217://HOST:PORT or socket://HOST:PORT";
        // clang-format on
    }
    void badFormsSayWhyInOneLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, why);
        const CommandLine line = ParseCommandLine(QStringList{"lcdrx"} + arguments);
        // Comes first because a failed QVERIFY leaves the function, and the checks below
        // dereference Exit.
        QVERIFY(line.Exit);
        QCOMPARE(line.Exit->Status, 2);
        // For "--com1" alone the whole text is "lcdrx: Missing value after '--com1' (see lcdrx
        // --help)" and one line end.
        QCOMPARE(line.Exit->Error, QStringLiteral("lcdrx: %1 (see lcdrx --help)\n").arg(why));
        QCOMPARE(line.Exit->Output, QString());
    }

    void helpAndVersion() {
        for (const QString &help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            // Copies the TExit, since the parse result is a temporary that is gone after this
            // statement.
            const TExit line = *ParseCommandLine({QStringLiteral("lcdrx"), help}).Exit;
            QCOMPARE(line.Status, 0);
            QVERIFY2(line.Output.startsWith(QLatin1String("Usage: lcdrx [options] [DEVICE]\n")),
                     qPrintable(line.Output));
            for (const char *named : {"--com1 <device>", "--com2 <device>", "--version"})
                QVERIFY2(line.Output.contains(QLatin1String(named)), named);
            QCOMPARE(line.Error, QString());
        }
        // --help-all adds Qt's options, which --help leaves out.
        const TExit all =
            *ParseCommandLine({QStringLiteral("lcdrx"), QStringLiteral("--help-all")}).Exit;
        QCOMPARE(all.Status, 0);
        const TExit plain =
            *ParseCommandLine({QStringLiteral("lcdrx"), QStringLiteral("--help")}).Exit;
        // The full help must begin with the plain help unchanged, so Qt's options can only follow
        // it.
        QVERIFY(all.Output.startsWith(plain.Output));
        for (const char *named : {"-style <name>", "-platform <name[:options]>", "-reverse"}) {
            QVERIFY2(all.Output.contains(QLatin1String(named)), named);
            // Without this check the prefix test would also pass if both texts were the same.
            QVERIFY2(!plain.Output.contains(QLatin1String(named)), named);
        }
        const TExit line = *ParseCommandLine({QStringLiteral("lcdrx"), QStringLiteral("-v")}).Exit;
        QCOMPARE(line.Status, 0);
        QCOMPARE(line.Output, QStringLiteral("lcdrx %1\n").arg(QStringLiteral(LCDRX_VERSION)));
    }
};

// Creates a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(OptionsTest)
#include "tst_options.moc"
