// lcdrx-sim: a virtual RX50714 display. It stands at one end of a
// pseudo-terminal (or listens on TCP, as a serial device server does), starts
// lcdrx (or another program) on the other end, and shows what the program puts
// on the display, in a window or in the terminal.
#include "Desktop.h"
#include "DisplayLine.h"
#include "EndingSignals.h"
#include "NetworkDisplay.h"
#include "Options.h"
#include "Panel.h"
#include "PanelWindow.h"
#include "Ports.h"
#include "Program.h"
#include "TerminalPanel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {
// The panel in the terminal, drawn again over itself on each change; into a
// pipe or a file each picture follows the one before.
class TextScreen {
public:
    TextScreen() : inPlace(::isatty(STDOUT_FILENO)) {}
    ~TextScreen() {
        if (inPlace && drawn)
            write(QStringLiteral("\x1b[?25h"));
    }

    void Draw(const QString &header, const Panel &panel, const QStringList &said) {
        QStringList lines{header};
        lines << TerminalPanel(panel, inPlace) << said;
        QString out;
        if (inPlace)
            out = drawn ? QStringLiteral("\x1b[H") : QStringLiteral("\x1b[?25l\x1b[H\x1b[2J");
        else if (drawn)
            out = QStringLiteral("\n");
        for (const QString &line : lines)
            out += line + (inPlace ? QStringLiteral("\x1b[K\n") : QStringLiteral("\n"));
        if (inPlace)
            out += QStringLiteral("\x1b[J");
        drawn = true;
        write(out);
    }

private:
    static void write(const QString &text) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    bool inPlace;
    bool drawn = false;
};

// The latest lines the program said, for the terminal picture.
class SaidLines {
public:
    void Add(const QByteArray &text) {
        for (const char c : text) {
            if (c == '\n') {
                lines << QString::fromLocal8Bit(pending);
                pending.clear();
            } else if (c == '\t') {
                pending += ' ';
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
                pending += c;
            }
        }
        while (lines.size() > kKept)
            lines.removeFirst();
    }
    QStringList Lines() const {
        return pending.isEmpty() ? lines : lines + QStringList{QString::fromLocal8Bit(pending)};
    }

private:
    static constexpr int kKept = 4;
    QStringList lines;
    QByteArray pending;
};

void fail(const QString &message) {
    std::fprintf(stderr, "lcdrx-sim: %s\n", qPrintable(message));
}

struct Options {
    std::optional<TExit> exit; // set: leave at once
    bool text = false;
    bool alone = false;
    bool com2 = false;
    QString log;
    QStringList command;
    std::optional<ListenAddress> listen; // set: on TCP instead of a pseudo-terminal
};

// Read before any application object exists, so that --help and a wrong
// option need no desktop.
Options parseOptions(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TProgramOptions reader(
        QStringLiteral("lcdrx-sim"), QStringLiteral("[options] [-- PROGRAM [ARGS...]]"),
        QStringLiteral("A virtual RX50714 display on a pseudo-terminal. It starts lcdrx with\n"
                       "--com1 DEVICE (or --com2 DEVICE), or PROGRAM with the device in its\n"
                       "arguments, and shows what arrives until the program ends or its window\n"
                       "is closed.\n"
                       "In ARGS, {} stands for the device, as in: lcdrx-sim -- picocom -b 9600 {}\n"
                       "Without a {}, the device comes after the last argument.\n"
                       "With --listen, the display is a TCP server instead, as a serial device\n"
                       "server is, and the device is socket://HOST:PORT (rfc2217://HOST:PORT with\n"
                       "--listen-rfc2217); in ARGS {host} and {port} stand for its two parts, as\n"
                       "in: lcdrx-sim --listen 0 -- socat - TCP:{host}:{port}"));
    QCommandLineParser &parser = reader.Parser();
    // What follows the program's name is the program's own, options included.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption text(
        QStringLiteral("text"),
        QStringLiteral("Draws the display in the terminal instead of a window; plain text into "
                       "a pipe or a file. The program reads the terminal's keys (the "
                       "simulator's standard input) and its last lines show under the panel."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Appends every byte that arrives to FILE, in hex."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption com2(QStringLiteral("com2"),
                                  QStringLiteral("Starts lcdrx with --com2 instead of --com1."));
    const QCommandLineOption alone(
        QStringLiteral("alone"),
        QStringLiteral("Starts no program: prints the device on standard output and shows the "
                       "display until its window is closed (or, with --text, until Ctrl+C)."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Listens on TCP for the display's one client instead of making a "
                       "pseudo-terminal, as a serial device server's raw port does: on 127.0.0.1 "
                       "unless a HOST is given (an IPv6 one in brackets, [::1]:PORT); port 0 "
                       "takes a free one. Another client while one is connected is refused."),
        QStringLiteral("[HOST:]PORT"));
    const QCommandLineOption listenRfc2217(
        QStringLiteral("listen-rfc2217"),
        QStringLiteral("As --listen, with Telnet and the COM Port Control Option (RFC 2217), as "
                       "ser2net's telnet(rfc2217) port: the line settings the client asks for "
                       "are the ones the display reads with. RFC 2217 has no authentication: "
                       "any client that reaches the port may set the line."),
        QStringLiteral("[HOST:]PORT"));
    parser.addOptions(
        {text, log, com2, alone, listen, listenRfc2217, reader.Help(), reader.Version()});
    parser.addPositionalArgument(QStringLiteral("PROGRAM"),
                                 QStringLiteral("The program to start instead of lcdrx."),
                                 QStringLiteral("[-- PROGRAM [ARGS...]]"));

    Options options;
    if ((options.exit = reader.Parse(arguments)))
        return options;
    options.text = parser.isSet(text);
    options.alone = parser.isSet(alone);
    options.com2 = parser.isSet(com2);
    options.log = parser.value(log);
    options.command = parser.positionalArguments();
    if (options.alone && !options.command.isEmpty())
        options.exit =
            reader.UsageError(QStringLiteral("--alone starts no program, yet one is given"));
    else if (options.com2 && options.alone)
        options.exit = reader.UsageError(
            QStringLiteral("--com2 chooses lcdrx's port, and --alone starts no lcdrx"));
    else if (options.com2 && !options.command.isEmpty())
        options.exit = reader.UsageError(
            QStringLiteral("--com2 chooses lcdrx's port; another program takes the "
                           "device where {} stands"));
    else if (parser.isSet(log) && options.log.isEmpty())
        options.exit = reader.UsageError(QStringLiteral("--log needs a file name"));
    else if (parser.isSet(listen) && parser.isSet(listenRfc2217))
        options.exit = reader.UsageError(
            QStringLiteral("--listen and --listen-rfc2217 each make the display's one line; "
                           "give one of them"));
    if (options.exit)
        return options;
    for (const QCommandLineOption *option : {&listen, &listenRfc2217}) {
        QString value;
        if ((options.exit = reader.SingleValue(*option, QStringLiteral("[HOST:]PORT"), &value)))
            return options;
        if (!parser.isSet(*option))
            continue;
        QString error;
        ListenAddress address = ParseListenAddress(value, &error);
        if (!error.isEmpty()) {
            options.exit = reader.UsageError(
                QStringLiteral("--%1: %2").arg(option->names().constFirst(), error));
            return options;
        }
        address.rfc2217 = option == &listenRfc2217;
        options.listen = address;
    }
    return options;
}
} // namespace

int main(int argc, char *argv[]) {
    const Options options = parseOptions(argc, argv);
    if (options.exit)
        return Leave(*options.exit, QStringLiteral("lcdrx-sim"));
    const bool text = options.text;
    // Without a desktop Qt would abort; say what to do instead.
    if (!text && !DesktopNamed(argc, argv)) {
        fail(QStringLiteral("no graphical desktop (DISPLAY is not set); --text draws the "
                            "display in the terminal"));
        return 2;
    }
    std::unique_ptr<QCoreApplication> app;
    if (text)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = StartDesktop(argc, argv, QStringLiteral("lcdrx-sim"),
                           QStringLiteral("; --text draws the display in the terminal"), 2);
    QCoreApplication::setApplicationName(QStringLiteral("lcdrx-sim"));

    // The display's end: a pseudo-terminal, or a listening socket.
    std::unique_ptr<LineEnd> end;
    DisplayLine *pty = nullptr;
    QString device;
    QList<std::pair<QString, QString>> marks;
    if (options.listen) {
        auto listening = std::make_unique<NetworkDisplay>();
        if (!listening->Listen(*options.listen)) {
            fail(listening->LastError());
            return 2;
        }
        device = listening->Url();
        marks = {{QStringLiteral("{host}"), listening->Host()},
                 {QStringLiteral("{port}"), QString::number(listening->Port())}};
        end = std::move(listening);
    } else {
        auto terminal = std::make_unique<DisplayLine>();
        if (!terminal->Open()) {
            fail(terminal->LastError());
            return 2;
        }
        device = terminal->Path();
        pty = terminal.get();
        end = std::move(terminal);
    }
    LineEnd &line = *end;
    ByteLog log;
    if (!options.log.isEmpty() && !log.Open(options.log)) {
        fail(log.LastError());
        return 2;
    }
    Launch launch;
    QString wiring = device;
    if (options.alone) {
        // For whoever started us: the one line to read before opening the device.
        std::printf("%s\n", qPrintable(device));
        std::fflush(stdout);
    } else {
        launch = PlanLaunch(device, options.com2, options.command,
                            QCoreApplication::applicationDirPath(), marks);
        if (!launch.error.isEmpty()) {
            fail(launch.error);
            return 2;
        }
        wiring = options.command.isEmpty()
                     ? QStringLiteral("%1 = %2, lcdrx")
                           .arg(PortName(options.com2 ? pnCOM2 : pnCOM1), device)
                     : QStringLiteral("%1, %2").arg(device, launch.name);
    }

    Panel panel;
    Program program;
    EndingSignals stopSignals;
    // The module reads 9600 8N1 only; sent otherwise, it shows what it makes of
    // the signal, and the simulator says why.
    QObject::connect(&line, &LineEnd::Arrived, [&](const QByteArray &bytes) {
        log.Write(bytes);
        const LineSettings settings = line.Settings();
        panel.SetLineNote(
            settings.IsModules()
                ? QString()
                : QStringLiteral("sent at %1; the module expects 9600 8N1").arg(settings.Text()));
        panel.Feed(AsTheModuleReads(bytes, settings));
    });
    // Alone, the simulator itself is what ends; with a program, the program
    // ends first and its status is the simulator's.
    const auto stop = [&] {
        if (options.alone)
            QCoreApplication::exit(0);
        else
            program.Stop();
    };
    QObject::connect(&stopSignals, &EndingSignals::Received, stop);
    // What the program sent just before it ended may still wait in the line:
    // it is shown before the ending is.
    QObject::connect(&program, &Program::Ended, &line, &LineEnd::ReadAvailable);
    if (pty)
        QObject::connect(&program, &Program::Ended, pty, &DisplayLine::ClearLeftExclusive);

    std::unique_ptr<TextScreen> screen;
    SaidLines said;
    std::unique_ptr<PanelWindow> window;
    QString header = QStringLiteral("lcdrx-sim: ") + wiring;
    if (text) {
        screen = std::make_unique<TextScreen>();
        const auto redraw = [&] { screen->Draw(header, panel, said.Lines()); };
        QObject::connect(&line, &LineEnd::Arrived, redraw);
        QObject::connect(&line, &LineEnd::Told, [&, redraw](const QString &told) {
            said.Add(QStringLiteral("lcdrx-sim: %1\n").arg(told).toLocal8Bit());
            redraw();
        });
        QObject::connect(&program, &Program::Said, [&, redraw](const QByteArray &bytes) {
            said.Add(bytes);
            redraw();
        });
        QObject::connect(&program, &Program::Ended, [&, redraw](int status) {
            header =
                QStringLiteral("lcdrx-sim: %1 ended with status %2").arg(launch.name).arg(status);
            redraw();
        });
        redraw();
    } else {
        QApplication::setQuitOnLastWindowClosed(false);
        window = std::make_unique<PanelWindow>(panel, wiring);
        QObject::connect(&line, &LineEnd::Arrived, window.get(), &PanelWindow::Refresh);
        QObject::connect(&line, &LineEnd::Told, &fail);
        QObject::connect(window.get(), &PanelWindow::CloseRequested, stop);
        QObject::connect(&program, &Program::Said, [](const QByteArray &bytes) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        });
        // Below the place where lcdrx opens its window.
        const QRect screenArea = QGuiApplication::primaryScreen()->availableGeometry();
        window->adjustSize();
        window->move(screenArea.left() + 40,
                     std::max(screenArea.top(),
                              std::min(screenArea.top() + 430,
                                       screenArea.bottom() - window->frameGeometry().height())));
        window->show();
    }
    QObject::connect(&program, &Program::Ended, app.get(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    if (!options.alone)
        program.Start(launch, text);
    const int status = app->exec();
    // Alone and ended by a signal: end as that signal would have ended us.
    screen.reset();
    if (options.alone)
        EndingSignals::RaiseLast();
    return status;
}
