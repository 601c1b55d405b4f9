// The Windows release as a Windows user meets it, under Wine on a private X
// server with a window manager: the program from the unpacked zip and from the
// installer, COM1, COM2 and COM5 mapped to pseudo-terminals whose other ends
// stand for the display, driven by real clicks, keys and the clipboard.
#include "WindowFacts.h"
#include "Wine.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/XInput.h"
#include "support/Xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace WindowFacts;

namespace {
const QString kRelease = QStringLiteral(LCDRX_WINDOWS_DIR);
const QString kVersion = QStringLiteral(LCDRX_VERSION);
// Where "Port" sits on the menu bar, whatever the style makes of its height.
const QPoint kPortMenu(18, 9);

// Keys to whatever has the keyboard now, as a user's keyboard sends them (a
// popup menu has it while open).
bool Keys(const QStringList &keys) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             QStringList{QStringLiteral("key")} + keys) == 0;
}

// The title of the window that has the keyboard now, as the window manager
// says.
QString ActiveTitle() {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"),
               {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

bool SetClipboard(const QString &text) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    return xclip.waitForFinished(10000) && xclip.exitCode() == 0;
}

QByteArray Czech() {
    return QByteArray::fromHex(
        "50f8ed6c699a209e6c759d6f75e86bfd206bf9f220fa70ec6c20efe162656c736be9"
        "20f3647920848093");
}
const QString kCzechText = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy „€“");

// A value of the registry as `reg query` shows it: the text after its type.
QString RegistryValue(const QByteArray &listing, const QString &name) {
    for (const QByteArray &line : listing.split('\n')) {
        const QStringList words = QString::fromUtf8(line).trimmed().split(QStringLiteral("    "));
        if (words.size() >= 3 && words[0].compare(name, Qt::CaseInsensitive) == 0)
            return words.mid(2).join(QStringLiteral("    "));
    }
    return QString();
}
const QString kEnvironmentKey =
    QStringLiteral("HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment");
// The installer's strings (NSIS_MAX_STRLEN of Debian's nsis), their end included.
constexpr int kLongestNsisString = 1024;
} // namespace

class WineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Xvfb> screen;
    std::unique_ptr<Child> windowManager;
    std::unique_ptr<WinePrefix> wine;
    Pty com1, com2, com3, com5;
    QTemporaryDir unpacked;
    QString zipFolder;

    std::unique_ptr<Child> Start(const QStringList &arguments, const QString &folder) {
        return std::make_unique<Child>(QStringLiteral("wine"), arguments, folder,
                                       wine->Environment(), Child::KeepErrors);
    }
    // The main window, once the window manager has given it the focus: Wine
    // may make a window's X window anew while it shows it, and only the one
    // that has the focus then is the one to click.
    unsigned long MainWindow() {
        if (!XInput::FindWindow(kMainCaption, 60000))
            return 0;
        QElapsedTimer clock;
        clock.start();
        while (ActiveTitle() != kMainCaption && clock.elapsed() < 30000)
            QTest::qWait(100);
        return XInput::FindWindow(kMainCaption, 1000);
    }
    // Port > the menu's nth item (1: Com 1, 2: Com 2, 3: Offline).
    bool Choose(unsigned long window, int item) {
        if (!XInput::Click(window, kPortMenu))
            return false;
        QTest::qWait(300);
        QStringList keys;
        for (int i = 0; i < item; ++i)
            keys << QStringLiteral("Down");
        return Keys(keys << QStringLiteral("Return"));
    }
    bool Send(unsigned long window, const QString &text) {
        return SetClipboard(text) && XInput::Click(window, kEdit1Click) &&
               XInput::Key(window, QStringLiteral("ctrl+a")) &&
               XInput::Key(window, QStringLiteral("ctrl+v")) &&
               XInput::Key(window, QStringLiteral("Return"));
    }
    QString SystemPath() {
        QByteArray listing;
        wine->Run({QStringLiteral("wine"), QStringLiteral("reg"), QStringLiteral("query"),
                   kEnvironmentKey, QStringLiteral("/v"), QStringLiteral("Path")},
                  60000, {}, &listing);
        return RegistryValue(listing, QStringLiteral("Path"));
    }
    static bool WaitForLineSpeed(const Pty &pty) {
        QElapsedTimer clock;
        clock.start();
        while (!AtLineSpeed(pty) && clock.elapsed() < 30000)
            QTest::qWait(100);
        return AtLineSpeed(pty);
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(kRelease + QStringLiteral("/lcdrx-%1-win64.zip").arg(kVersion)),
                 "build the release first: make windows");
        screen = std::make_unique<Xvfb>(QSize(1024, 768));
        QVERIFY(screen->Running());
        // Keys reach a Wine window only under a window manager.
        windowManager = std::make_unique<Child>(QStringLiteral("openbox"), QStringList{});
        wine = std::make_unique<WinePrefix>();
        QVERIFY2(wine->Ready(), "wineboot failed");
        for (const auto &[port, pty] : {std::pair{"COM1", &com1}, {"COM2", &com2}, {"COM5", &com5}})
            QVERIFY(wine->MapPort(QLatin1String(port), pty->Path()));
        // A port the system names but cannot open.
        QVERIFY(wine->MapPort(QStringLiteral("COM3"), QStringLiteral("/nonexistent/lcdrx-com3")));
        QVERIFY(wine->Restart());
        // A system not set to Czech: its ANSI code page lacks most Czech letters.
        QByteArray codePages;
        QCOMPARE(
            wine->Run({QStringLiteral("wine"), QStringLiteral("reg"), QStringLiteral("query"),
                       QStringLiteral("HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage"),
                       QStringLiteral("/v"), QStringLiteral("ACP")},
                      60000, {}, &codePages),
            0);
        QCOMPARE(RegistryValue(codePages, QStringLiteral("ACP")), QStringLiteral("1252"));
        QVERIFY(unpacked.isValid());
        QCOMPARE(
            QProcess::execute(QStringLiteral("cmake"),
                              {QStringLiteral("-E"), QStringLiteral("chdir"), unpacked.path(),
                               QStringLiteral("cmake"), QStringLiteral("-E"), QStringLiteral("tar"),
                               QStringLiteral("xf"),
                               kRelease + QStringLiteral("/lcdrx-%1-win64.zip").arg(kVersion)}),
            0);
        zipFolder = unpacked.path() + QStringLiteral("/lcdrx-%1-win64").arg(kVersion);
        QVERIFY(QFile::exists(zipFolder + QStringLiteral("/lcdrx.exe")));
    }

    // Nothing is in the folder that the program does not load, and nothing it
    // loads is missing: every DLL it names is there or the system's own.
    void theZipHoldsWhatTheProgramNeeds() {
        QStringList files;
        QDirIterator walk(zipFolder, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files << QDir(zipFolder).relativeFilePath(walk.next());
        files.sort();
        const QStringList expected{"LICENSE.txt",
                                   "Qt6Core.dll",
                                   "Qt6Gui.dll",
                                   "Qt6Network.dll",
                                   "Qt6SerialPort.dll",
                                   "Qt6Widgets.dll",
                                   "green.bmp",
                                   "lcdrx-network.dll",
                                   "lcdrx-window.dll",
                                   "lcdrx.com",
                                   "lcdrx.exe",
                                   "libgcc_s_seh-1.dll",
                                   "libstdc++-6.dll",
                                   "libwinpthread-1.dll",
                                   "licenses/MinGW-GCC-runtime.txt",
                                   "licenses/MinGW-w64-winpthreads.txt",
                                   "licenses/Qt-GPL-3.0-only.txt",
                                   "licenses/Qt-LGPL-3.0-only.txt",
                                   "platforms/qwindows.dll",
                                   "qt.conf",
                                   "red.bmp",
                                   "styles/qwindowsvistastyle.dll",
                                   "translations/qtbase_cs.qm"};
        QCOMPARE(files, expected);
    }

    // The zip's program on COM1, then COM2, then offline: the bytes exact.
    void theZipsProgramDrivesTheDisplay() {
        auto program = Start({QStringLiteral("lcdrx.exe")}, zipFolder);
        const unsigned long window = MainWindow();
        QVERIFY2(window, program->Errors().constData());
        QVERIFY2(WaitForLineSpeed(com1), "COM1 was not set to 9600 baud");
        com1.Read(200);

        QVERIFY(Send(window, kCzechText));
        QCOMPARE(com1.Read(5000, int(Czech().size())), Czech());
        QVERIFY(XInput::Click(window, kButton2Click));
        QCOMPARE(com1.Read(5000, 1), QByteArray(1, '\0'));
        QVERIFY(XInput::Click(window, kButton3Click));
        QCOMPARE(com1.Read(5000, 1), QByteArray(1, '\1'));

        QVERIFY(Choose(window, 2));
        QVERIFY2(WaitForLineSpeed(com2), "COM2 was not opened");
        QVERIFY(Send(window, QStringLiteral("Ahoj")));
        QCOMPARE(com2.Read(5000, 4), QByteArray("Ahoj"));
        QCOMPARE(com1.Read(300), QByteArray());

        QVERIFY(Choose(window, 3));
        QTest::qWait(500);
        QVERIFY(Send(window, QStringLiteral("nic")));
        QVERIFY(XInput::Click(window, kButton2Click));
        QCOMPARE(com2.Read(1000), QByteArray());
        QCOMPARE(com1.Read(300), QByteArray());

        XInput::AskToClose(window);
        QVERIFY(program->WaitForEnd(30000));
        QCOMPARE(program->Status(), 0);
    }

    void aDeviceNamedOnTheCommandLine() {
        auto program =
            Start({QStringLiteral("lcdrx.exe"), QStringLiteral("--com1"), QStringLiteral("com5")},
                  zipFolder);
        const unsigned long window = MainWindow();
        QVERIFY2(window, program->Errors().constData());
        QVERIFY2(WaitForLineSpeed(com5), "COM5 was not set to 9600 baud");
        com5.Read(200);
        QVERIFY(Send(window, QStringLiteral("COM5")));
        QCOMPARE(com5.Read(5000, 4), QByteArray("COM5"));
        XInput::AskToClose(window);
        QVERIFY(program->WaitForEnd(30000));
    }

    // A display on a serial device server: a raw TCP server of the test's own
    // on 127.0.0.1 stands for it.
    void aDisplayOnTheNetwork() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto program = Start({QStringLiteral("lcdrx.exe"), QStringLiteral("--com1"),
                              QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort())},
                             zipFolder);
        QVERIFY2(server.waitForNewConnection(60000), program->Errors().constData());
        QTcpSocket *display = server.nextPendingConnection();
        const unsigned long window = MainWindow();
        QVERIFY2(window, program->Errors().constData());
        QVERIFY(Send(window, kCzechText));
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < Czech().size() && clock.elapsed() < 10000 &&
               (display->bytesAvailable() || display->waitForReadyRead(200)))
            got += display->readAll();
        QCOMPARE(got, Czech());
        XInput::AskToClose(window);
        QVERIFY(program->WaitForEnd(30000));
    }

    void aBadOptionIsOneLineAndStatusTwo() {
        auto program =
            Start({QStringLiteral("lcdrx.exe"), QStringLiteral("--baud"), QStringLiteral("115200")},
                  zipFolder);
        QVERIFY(program->WaitForEnd(30000));
        QCOMPARE(program->Status(), 2);
        // A Windows program's standard error ends its lines as Windows does.
        QCOMPARE(program->Errors(),
                 QByteArray("lcdrx: Unknown option 'baud' (see lcdrx --help)\r\n"));
        QVERIFY2(!XInput::FindWindow(kMainCaption, 300), "a window for a bad option");
    }

    // Script mode sends Czech text exact on a system whose ANSI code page
    // lacks it: from the command line of either program, and from standard
    // input as UTF-8 (a byte order mark skipped) or, for a line that is not
    // UTF-8, as that code page has it (Ç there, ñ not in the display's).
    void czechTextExactInScriptMode_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const QStringList fromCommandLine{QStringLiteral("--send"), kCzechText};
        QTest::newRow("lcdrx.exe, command line")
            << QStringLiteral("lcdrx.exe") << fromCommandLine << QByteArray() << Czech();
        QTest::newRow("lcdrx.com, command line")
            << QStringLiteral("lcdrx.com") << fromCommandLine << QByteArray() << Czech();
        QTest::newRow("lcdrx.com, standard input")
            << QStringLiteral("lcdrx.com")
            << QStringList{QStringLiteral("--send"), QStringLiteral("-")}
            << "\xef\xbb\xbf" + kCzechText.toUtf8() +
                   "\r\n\xc7"
                   "a \xf1\r\n" +
                   QStringLiteral("ďábel\n").toUtf8()
            << Czech() + "\xc7"
                         "a ?\xef\xe1"
                         "bel";
    }
    void czechTextExactInScriptMode() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        com1.Read(200);
        auto script = Start(QStringList{program} + arguments, zipFolder);
        if (!input.isEmpty())
            script->Input(input);
        script->CloseInput();
        QVERIFY2(script->WaitForEnd(60000), script->Errors().constData());
        QCOMPARE(script->Status(), 0);
        QCOMPARE(com1.Read(5000, int(expected.size())), expected);
    }

    // A Command Prompt waits for lcdrx (lcdrx.com, picked before lcdrx.exe):
    // its lines come before the next prompt, whatever letters they hold,
    // %ERRORLEVEL% is its status, and
    // what is typed after it is its standard input, read in the console's code
    // page (437 here, where é is 0x82).
    void aCommandPromptWaitsForIt() {
        WineConsole console(*wine, zipFolder);
        QVERIFY(console.Ready());
        const QByteArray status = "echo status=%ERRORLEVEL%";
        QVERIFY2(
            console.Type("lcdrx --bogus").contains("lcdrx:Unknownoption'bogus'(seelcdrx--help)"),
            console.Type(status).constData());
        QVERIFY(console.Type(status).contains("status=2"));
        // The console shows the program's lines in Unicode, not in its code page.
        QVERIFY(console.Type(QStringLiteral("lcdrx --žluť").toUtf8())
                    .contains(QStringLiteral("lcdrx:Unknownoption'žluť'").toUtf8()));
        QVERIFY(console.Type("lcdrx --com1 COM3 --send x").contains("lcdrx:COM1=COM3:"));
        QVERIFY(console.Type(status).contains("status=1"));
        com5.Read(200);
        console.Type(QStringLiteral("lcdrx --com1 COM5 --send \"%1\"").arg(kCzechText).toUtf8());
        QCOMPARE(com5.Read(5000, int(Czech().size())), Czech());
        QVERIFY(console.Type(status).contains("status=0"));
        QVERIFY(console.Type("lcdrx --version").contains("lcdrx" + kVersion.toUtf8()));

        console.Press("lcdrx --com1 COM5 --send -");
        console.Press("café");
        QCOMPARE(com5.Read(10000, 4), QByteArray("caf\xe9"));
    }

    // For a window, lcdrx.com starts lcdrx.exe and returns: the prompt comes
    // back while the window drives the display.
    void aCommandPromptStartsTheWindow() {
        WineConsole console(*wine, zipFolder);
        QVERIFY(console.Ready());
        QVERIFY(!console.Type("lcdrx --com1 COM5").isEmpty());
        QVERIFY(console.Type("echo status=%ERRORLEVEL%").contains("status=0"));
        const unsigned long window = MainWindow();
        QVERIFY(window);
        QVERIFY2(WaitForLineSpeed(com5), "COM5 was not set to 9600 baud");
        com5.Read(200);
        QVERIFY(Send(window, QStringLiteral("Okno")));
        QCOMPARE(com5.Read(5000, 4), QByteArray("Okno"));
        XInput::AskToClose(window);
        QElapsedTimer clock;
        clock.start();
        while (XInput::FindWindow(kMainCaption, 100) && clock.elapsed() < 30000)
            QTest::qWait(200);
        QVERIFY2(!XInput::FindWindow(kMainCaption, 100), "the window stayed");
    }

    // Installed silently: into Program Files, a Start-menu entry that starts
    // the program in its folder (where its lamps lie), an entry in the list of
    // programs; uninstalled silently, nothing of it is left.
    void theInstallerInstallsAndUninstallsSilently() {
        const QString setup = kRelease + QStringLiteral("/lcdrx-%1-win64-setup.exe").arg(kVersion);
        const QStringList keysBefore = wine->KeysNaming(QStringLiteral("lcdrx"));
        const QString pathBefore = SystemPath();
        QVERIFY(!pathBefore.isEmpty());
        QCOMPARE(wine->Run({QStringLiteral("wine"), setup, QStringLiteral("/S")}, 120000), 0);
        // PATH only on request.
        QCOMPARE(SystemPath(), pathBefore);
        const QString folder = wine->DriveC() + QStringLiteral("/Program Files/lcdrx");
        for (const char *file :
             {"lcdrx.exe", "lcdrx.com", "green.bmp", "red.bmp", "Qt6Core.dll",
              "platforms/qwindows.dll", "translations/qtbase_cs.qm", "Uninstall.exe"})
            QVERIFY2(QFile::exists(folder + QLatin1Char('/') + QLatin1String(file)), file);
        const QString menu =
            wine->DriveC() + QStringLiteral("/ProgramData/Microsoft/Windows/Start Menu/"
                                            "Programs/%1")
                                 .arg(kAppTitle);
        const QString entry = menu + QLatin1Char('/') + kAppTitle + QStringLiteral(".lnk");
        QVERIFY2(QFile::exists(entry), qPrintable(entry));
        const QString key =
            QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\lcdrx");
        QByteArray listed;
        QCOMPARE(
            wine->Run({QStringLiteral("wine"), QStringLiteral("reg"), QStringLiteral("query"), key},
                      60000, {}, &listed),
            0);
        QVERIFY2(listed.contains("UninstallString"), listed.constData());

        // Through the menu entry, as a user starts it: no box about a lamp
        // picture comes before the window, and it drives the display.
        com1.Read(200);
        auto program = Start(
            {QStringLiteral("start"), QStringLiteral("/wait"),
             QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\%1\\%1.lnk")
                 .arg(kAppTitle)},
            QDir::tempPath());
        const unsigned long window = MainWindow();
        QVERIFY2(window, program->Errors().constData());
        QVERIFY2(!XInput::FindWindow(kAppTitle, 300), "a message box at start");
        QVERIFY2(WaitForLineSpeed(com1), "COM1 was not set to 9600 baud");
        QVERIFY(Send(window, QStringLiteral("Instalace")));
        QCOMPARE(com1.Read(5000, 9), QByteArray("Instalace"));
        XInput::AskToClose(window);
        QVERIFY(program->WaitForEnd(30000));

        QCOMPARE(
            wine->Run({QStringLiteral("wine"),
                       folder.section(QLatin1Char('/'), 0, -1) + QStringLiteral("/Uninstall.exe"),
                       QStringLiteral("/S")},
                      120000),
            0);
        // The uninstaller goes on from a copy of itself, and so after its first half has returned.
        QElapsedTimer clock;
        clock.start();
        while ((QFileInfo::exists(folder) || QFileInfo::exists(menu)) && clock.elapsed() < 60000)
            QTest::qWait(200);
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
        QVERIFY2(!QFileInfo::exists(menu), qPrintable(menu));
        QVERIFY(
            wine->Run({QStringLiteral("wine"), QStringLiteral("reg"), QStringLiteral("query"), key},
                      60000) != 0);
        // Nor anything else of it in the registry, as the hives hold it.
        QStringList left = wine->KeysNaming(QStringLiteral("lcdrx"));
        for (const QString &known : keysBefore)
            left.removeAll(known);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left in the registry: ") +
                                            left.join(QStringLiteral(", "))));
    }

    // On request (/PATH) the installer puts its folder on the system's PATH,
    // where a Command Prompt anywhere finds lcdrx; the uninstaller takes that
    // entry off again and leaves the rest as it was.
    void theInstallerPutsItsFolderOnPathOnRequest() {
        const QString setup = kRelease + QStringLiteral("/lcdrx-%1-win64-setup.exe").arg(kVersion);
        const QString pathBefore = SystemPath();
        QCOMPARE(wine->Run(
                     {QStringLiteral("wine"), setup, QStringLiteral("/S"), QStringLiteral("/PATH")},
                     120000),
                 0);
        QCOMPARE(SystemPath(), pathBefore + QStringLiteral(";C:\\Program Files\\lcdrx"));
        {
            WineConsole console(*wine, wine->DriveC());
            QVERIFY(console.Ready());
            QVERIFY(console.Type("lcdrx --version").contains("lcdrx" + kVersion.toUtf8()));
        }
        const QString folder = wine->DriveC() + QStringLiteral("/Program Files/lcdrx");
        QCOMPARE(wine->Run({QStringLiteral("wine"), folder + QStringLiteral("/Uninstall.exe"),
                            QStringLiteral("/S")},
                           120000),
                 0);
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo::exists(folder) && clock.elapsed() < 60000)
            QTest::qWait(200);
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
        QCOMPARE(SystemPath(), pathBefore);

        // A PATH that the installer's strings cannot hold whole is left as it
        // is: written back, it would lose its end.
        const QString longPath =
            pathBefore + QStringLiteral(";C:\\") + QString(1000, QLatin1Char('x'));
        const auto setPath = [this](const QString &value) {
            return wine->Run({QStringLiteral("wine"), QStringLiteral("reg"), QStringLiteral("add"),
                              kEnvironmentKey, QStringLiteral("/v"), QStringLiteral("Path"),
                              QStringLiteral("/t"), QStringLiteral("REG_EXPAND_SZ"),
                              QStringLiteral("/d"), value, QStringLiteral("/f")},
                             60000) == 0;
        };
        QVERIFY(setPath(longPath));
        QCOMPARE(wine->Run(
                     {QStringLiteral("wine"), setup, QStringLiteral("/S"), QStringLiteral("/PATH")},
                     120000),
                 0);
        QCOMPARE(SystemPath(), longPath);
        QCOMPARE(wine->Run({QStringLiteral("wine"), folder + QStringLiteral("/Uninstall.exe"),
                            QStringLiteral("/S")},
                           120000),
                 0);
        clock.restart();
        while (QFileInfo::exists(folder) && clock.elapsed() < 60000)
            QTest::qWait(200);
        QCOMPARE(SystemPath(), longPath);

        // Nor one that its strings hold, but not with the entry added: cut
        // short, PATH would end in a piece of the entry. The uninstaller's
        // search wraps PATH in two separators; where they still fit, the
        // entry goes.
        const QString entry = QStringLiteral("C:\\Program Files\\lcdrx");
        const auto padded = [](const QString &start, int length) {
            return start + QStringLiteral(";C:\\") +
                   QString(length - start.size() - 4, QLatin1Char('x'));
        };
        const QString noRoomForTheEntry = padded(pathBefore, kLongestNsisString - entry.size() - 1);
        QVERIFY(setPath(noRoomForTheEntry));
        QCOMPARE(wine->Run(
                     {QStringLiteral("wine"), setup, QStringLiteral("/S"), QStringLiteral("/PATH")},
                     120000),
                 0);
        QCOMPARE(SystemPath(), noRoomForTheEntry);
        const QString roomToSearch = padded(pathBefore, kLongestNsisString - 3 - entry.size() - 1);
        const QString withTheEntry =
            pathBefore + QLatin1Char(';') + entry + roomToSearch.mid(pathBefore.size());
        QVERIFY(setPath(withTheEntry));
        QCOMPARE(wine->Run({QStringLiteral("wine"), folder + QStringLiteral("/Uninstall.exe"),
                            QStringLiteral("/S")},
                           120000),
                 0);
        clock.restart();
        while (QFileInfo::exists(folder) && clock.elapsed() < 60000)
            QTest::qWait(200);
        QCOMPARE(SystemPath(), roomToSearch);
        QVERIFY(setPath(pathBefore));
    }

    // Last, since COM1 stays unmapped: the designed box, before the window.
    void theBoxWhenCom1IsMissing() {
        QVERIFY(wine->MapPort(QStringLiteral("COM1"), QStringLiteral("/nonexistent/lcdrx-com1")));
        QVERIFY(wine->Restart());
        auto program = Start({QStringLiteral("lcdrx.exe")}, zipFolder);
        const unsigned long box = XInput::FindWindow(kAppTitle, 60000);
        QVERIFY2(box, program->Errors().constData());
        QVERIFY2(!XInput::FindWindow(kMainCaption, 300), "the main window came before the box");
        // Wine may make a window's X window anew while it shows it, so the first
        // id found is not to be held: the box is answered through the keyboard,
        // once the window manager has given the box the focus.
        QElapsedTimer clock;
        clock.start();
        while (ActiveTitle() != kAppTitle && clock.elapsed() < 30000)
            QTest::qWait(100);
        QCOMPARE(ActiveTitle(), kAppTitle);
        QVERIFY(Keys({QStringLiteral("Return")}));
        const unsigned long window = MainWindow();
        QVERIFY(window);
        XInput::AskToClose(window);
        QVERIFY(program->WaitForEnd(30000));
        QVERIFY2(program->Errors().contains("lcdrx: COM1 = COM1: "), program->Errors().constData());
    }
};

QTEST_GUILESS_MAIN(WineTest)
#include "tst_wine.moc"
