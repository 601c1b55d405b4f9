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
#include "SimulatorOptions.h"
#include "TerminalModes.h"
#include "TerminalView.h"

#include <QApplication>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {
const QString kName = QStringLiteral("lcdrx-sim");

void fail(const QString &message) {
    std::fprintf(stderr, "lcdrx-sim: %s\n", qPrintable(message));
}

// The display's end of the line, and the device a program opens to reach it.
struct DisplayEnd {
    std::unique_ptr<LineEnd> line;   // none: it could not be made, and it was said why
    DisplayLine *terminal = nullptr; // the pseudo-terminal, when the line is one
    QString device;
    QList<std::pair<QString, QString>> marks; // {host} and {port} on TCP
};

// Without a desktop Qt would abort; in the terminal none is needed.
std::unique_ptr<QCoreApplication> startApplication(int &argc, char **argv, bool text) {
    std::unique_ptr<QCoreApplication> app;
    if (text)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else if (!DesktopNamed(argc, argv))
        fail(QStringLiteral("no graphical desktop (DISPLAY is not set); --text draws the "
                            "display in the terminal"));
    else
        app = StartDesktop(argc, argv, kName,
                           QStringLiteral("; --text draws the display in the terminal"), 2);
    if (app)
        QCoreApplication::setApplicationName(kName);
    return app;
}

DisplayEnd openDisplayEnd(const SimulatorOptions &options) {
    DisplayEnd end;
    if (options.listen) {
        auto listening = std::make_unique<NetworkDisplay>();
        listening->SetIdleLimit(options.idleLimitSeconds);
        if (!listening->Listen(*options.listen)) {
            fail(listening->LastError());
            return end;
        }
        end.device = listening->Url();
        end.marks = {{QStringLiteral("{host}"), listening->Host()},
                     {QStringLiteral("{port}"), QString::number(listening->Port())}};
        end.line = std::move(listening);
        return end;
    }
    auto terminal = std::make_unique<DisplayLine>();
    if (!terminal->Open()) {
        fail(terminal->LastError());
        return end;
    }
    terminal->SetPaced(!options.unpaced);
    end.device = terminal->Path();
    end.terminal = terminal.get();
    end.line = std::move(terminal);
    return end;
}

// Without a desktop (over SSH, in tmux, on a console) lcdrx's window cannot
// start, but the display can, alone, and lcdrx's script mode can send to it:
// the line under the panel says how.
std::optional<QString> withoutDesktop(SimulatorOptions &options, int argc, char **argv) {
    if (!options.text || options.alone || !options.command.isEmpty() || DesktopNamed(argc, argv))
        return std::nullopt;
    options.alone = true;
    return QStringLiteral("lcdrx's window needs a graphical desktop (DISPLAY and "
                          "WAYLAND_DISPLAY are not set), so the display is shown alone; send "
                          "to it with: lcdrx %1 %2 --send TEXT")
        .arg(options.com2 ? QStringLiteral("--com2") : QStringLiteral("--com1"));
}

// What to start on the device; alone, nothing, and the device is printed for
// whoever started us, the one line to read before opening it.
Launch planProgram(const SimulatorOptions &options, const DisplayEnd &end) {
    if (options.alone) {
        std::printf("%s\n", qPrintable(end.device));
        std::fflush(stdout);
        return {};
    }
    Launch launch = PlanLaunch(end.device, options.com2, options.command,
                               QCoreApplication::applicationDirPath(), end.marks);
    if (!launch.error.isEmpty())
        fail(launch.error);
    return launch;
}

// The header's account of what is wired to what.
QString wiringOf(const SimulatorOptions &options, const DisplayEnd &end, const Launch &launch) {
    if (options.alone)
        return end.device;
    if (options.command.isEmpty())
        return QStringLiteral("%1 = %2, lcdrx")
            .arg(PortName(options.com2 ? pnCOM2 : pnCOM1), end.device);
    return QStringLiteral("%1, %2").arg(end.device, launch.name);
}

// The module reads 9600 8N1 only; sent otherwise, it shows what it makes of
// the signal, and the simulator says why.
void feedPanel(LineEnd &line, Panel &panel, ByteLog &log) {
    QObject::connect(&line, &LineEnd::Arrived, [&](const QByteArray &bytes) {
        log.Write(bytes);
        const LineSettings settings = line.Settings();
        panel.SetLineNote(
            settings.IsModules()
                ? QString()
                : QStringLiteral("sent at %1; the module expects 9600 8N1").arg(settings.Text()));
        panel.Feed(AsTheModuleReads(bytes, settings));
    });
}

// Alone, the simulator itself is what ends; with a program, the program ends
// first and its status is the simulator's. What the program sent just before
// it ended may still wait in the line: it is shown before the ending is.
// Gives what stops the simulator, for the window's close box too.
std::function<void()> endTogether(bool alone, Program &program, const DisplayEnd &end,
                                  EndingSignals &endings) {
    const auto stop = [alone, &program] {
        if (alone)
            QCoreApplication::exit(0);
        else
            program.Stop();
    };
    QObject::connect(&endings, &EndingSignals::Received, stop);
    QObject::connect(&program, &Program::Ended, end.line.get(), &LineEnd::ReadAvailable);
    if (end.terminal)
        QObject::connect(&program, &Program::Ended, end.terminal, &DisplayLine::ClearLeftExclusive);
    QObject::connect(&program, &Program::Ended, QCoreApplication::instance(),
                     &QCoreApplication::exit, Qt::QueuedConnection);
    return stop;
}

// With the window, the line's words and the program's output go to standard error.
std::unique_ptr<PanelWindow> showInWindow(const Panel &panel, LineEnd &line, Program &program,
                                          const QString &wiring,
                                          const std::function<void()> &stop) {
    QApplication::setQuitOnLastWindowClosed(false);
    auto window = std::make_unique<PanelWindow>(panel, wiring);
    QObject::connect(window.get(), &PanelWindow::CloseRequested, stop);
    QObject::connect(&line, &LineEnd::Arrived, window.get(), &PanelWindow::Refresh);
    QObject::connect(&line, &LineEnd::Told, &fail);
    QObject::connect(&program, &Program::Said, [](const QByteArray &bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    });
    window->ShowBelowLcdrx();
    return window;
}
} // namespace

int main(int argc, char *argv[]) {
    SimulatorOptions options = ReadSimulatorOptions(argc, argv);
    if (options.exit)
        return Leave(*options.exit, kName);
    const std::optional<QString> windowless = withoutDesktop(options, argc, argv);
    const std::unique_ptr<QCoreApplication> app = startApplication(argc, argv, options.text);
    if (!app)
        return 2;
    const DisplayEnd end = openDisplayEnd(options);
    if (!end.line)
        return 2;
    ByteLog log;
    if (!options.log.isEmpty() && !log.Open(options.log)) {
        fail(log.LastError());
        return 2;
    }
    const Launch launch = planProgram(options, end);
    if (!launch.error.isEmpty())
        return 2;

    Panel panel;
    Program program;
    EndingSignals endings;
    feedPanel(*end.line, panel, log);
    const std::function<void()> stop = endTogether(options.alone, program, end, endings);
    // Given back however the program leaves the terminal, also killed.
    TerminalModes terminalModes;
    std::unique_ptr<TerminalView> inTerminal;
    std::unique_ptr<PanelWindow> window;
    const QString wiring = wiringOf(options, end, launch);
    if (options.text)
        inTerminal = std::make_unique<TerminalView>(panel, *end.line, program, wiring, launch.name);
    else
        window = showInWindow(panel, *end.line, program, wiring, stop);
    if (windowless)
        inTerminal->Say(windowless->arg(end.device));

    if (!options.alone)
        program.Start(launch, options.text);
    const int status = app->exec();
    inTerminal.reset();
    terminalModes.Restore();
    // Alone and ended by a signal: end as that signal would have ended us.
    if (options.alone)
        EndingSignals::RaiseLast();
    return status;
}
