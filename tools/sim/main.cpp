// lcdrx-sim: a virtual RX50714 display. It stands at one end of a
// pseudo-terminal, starts lcdrx (or another program) with COM1 or COM2 wired to
// the other end, and shows what the program puts on the display, in a window or
// in the terminal.
#include "DisplayLine.h"
#include "Panel.h"
#include "PanelWindow.h"
#include "Program.h"
#include "signals/EndingSignals.h"
#include "TerminalPanel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {
// The panel in the terminal, drawn again over itself on each change; into a
// pipe or a file each picture follows the one before.
class TextScreen {
public:
    TextScreen() : inPlace(::isatty(STDOUT_FILENO)) {}
    // The first picture drawn in place hides the cursor, so it is shown again only if there was
    // one.
    ~TextScreen() {
        if (inPlace && drawn)
            write(QStringLiteral("\x1b[?25h"));
    }

    // In place, the first picture hides the cursor and clears the screen; later ones only go back
    // to the top left corner and write over the old text, which avoids flicker. Erasing to the end
    // of each line, and below the last one, removes what a longer earlier picture left.
    void Draw(const QString &header, const Panel &panel, const QStringList &said) {
        QStringList lines{header};
        lines << TerminalPanel(panel) << said;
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
    // Text comes in pieces that need not end at a line end, so the unfinished rest waits in
    // pending: "Ho" and then "la\r\n" become the one line "Hola". Other control characters are
    // dropped, since an escape or a carriage return would upset the picture. Bytes from 0x80 up
    // are kept for the decoding of the whole line.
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
    // An unfinished line, such as a prompt, is shown too, so up to five lines can come back: four
    // kept and the pending one.
    QStringList Lines() const {
        return pending.isEmpty() ? lines : lines + QStringList{QString::fromLocal8Bit(pending)};
    }

private:
    static constexpr int kKept = 4;
    QStringList lines;
    QByteArray pending;
};

// Looks at the raw arguments because the parser needs an application object, and which kind to
// make depends on this answer. The search stops at "--", so in "-- prog --text" the option belongs
// to the program and the result is false.
bool wantsText(int argc, char *argv[]) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--text") == 0)
            return true;
    return false;
}

// A variable that is set but empty counts as not set.
bool hasDesktop() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

void fail(const QString &message) {
    std::fprintf(stderr, "lcdrx-sim: %s\n", qPrintable(message));
}
} // namespace

int main(int argc, char *argv[]) {
    const bool text = wantsText(argc, argv);
    // Without a desktop Qt would abort; say what to do instead.
    if (!text && !hasDesktop()) {
        fail(QStringLiteral("no graphical desktop (DISPLAY is not set); --text draws the "
                            "display in the terminal"));
        return 2;
    }
    // The text picture needs no window system, so the core application is enough and works without
    // a desktop.
    std::unique_ptr<QCoreApplication> app(text ? new QCoreApplication(argc, argv)
                                               : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("lcdrx-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A virtual RX50714 display: starts lcdrx, or PROGRAM, with COM1 "
                       "wired to it, and shows what arrives."));
    parser.addHelpOption();
    const QCommandLineOption textOption(QStringLiteral("text"),
                                        QStringLiteral("Draw the display in the terminal."));
    const QCommandLineOption logOption(
        QStringLiteral("log"), QStringLiteral("Append every byte that arrives to FILE, in hex."),
        QStringLiteral("FILE"));
    const QCommandLineOption com2Option(QStringLiteral("com2"),
                                        QStringLiteral("Wire COM2 instead of COM1."));
    parser.addOptions({textOption, logOption, com2Option});
    parser.addPositionalArgument(QStringLiteral("PROGRAM"),
                                 QStringLiteral("The program to start instead of lcdrx."),
                                 QStringLiteral("[-- PROGRAM [ARGS...]]"));
    // Ends the process itself on --help or an unknown option, before a pseudo-terminal is made.
    parser.process(*app);

    QString error;
    DisplayLine line;
    // The line must be open before the launch is planned, since its path goes into the plan.
    if (!line.Open(&error)) {
        fail(error);
        return 2;
    }
    ByteLog log;
    if (parser.isSet(logOption) && !log.Open(parser.value(logOption), &error)) {
        fail(error);
        return 2;
    }
    const bool com2 = parser.isSet(com2Option);
    const Launch launch = PlanLaunch(line.Path(), com2, parser.positionalArguments(),
                                     QCoreApplication::applicationDirPath(), &error);
    // An empty program name is how a failed plan shows itself; the reason is then in error.
    if (launch.program.isEmpty()) {
        fail(error);
        return 2;
    }
    const QString wiring =
        QStringLiteral("%1 = %2, %3")
            .arg(com2 ? QStringLiteral("COM2") : QStringLiteral("COM1"), line.Path(), launch.name);

    Panel panel;
    Program program;
    EndingSignals stopSignals;
    QObject::connect(&stopSignals, &EndingSignals::Received, &program, &Program::Stop);
    // Connected before the drawing slots below, and slots run in the order they were connected:
    // the panel has taken the bytes in by the time it is drawn. Connecting this later would leave
    // each picture one arrival behind.
    QObject::connect(&line, &DisplayLine::Arrived, [&](const QByteArray &bytes) {
        log.Write(bytes);
        panel.Feed(bytes);
    });

    std::unique_ptr<TextScreen> screen;
    SaidLines said;
    std::unique_ptr<PanelWindow> window;
    QString header = QStringLiteral("lcdrx-sim: ") + wiring;
    if (text) {
        screen = std::make_unique<TextScreen>();
        const auto redraw = [&] { screen->Draw(header, panel, said.Lines()); };
        QObject::connect(&line, &DisplayLine::Arrived, redraw);
        // The redraw closure is copied into the slot because it is local to this block, while the
        // slot is called later from the event loop. What the closure refers to lives in main.
        QObject::connect(&program, &Program::Said, [&, redraw](const QByteArray &bytes) {
            said.Add(bytes);
            redraw();
        });
        // Runs directly, ahead of the queued exit below, so the last picture already names the
        // status.
        QObject::connect(&program, &Program::Ended, [&, redraw](int status) {
            header =
                QStringLiteral("lcdrx-sim: %1 ended with status %2").arg(launch.name).arg(status);
            redraw();
        });
        // Shows the empty panel before the program has sent anything.
        redraw();
    } else {
        // Closing the window only asks the program to stop. The event loop goes on until the
        // program has ended, so its status can still be passed on.
        QApplication::setQuitOnLastWindowClosed(false);
        window = std::make_unique<PanelWindow>(panel, wiring);
        QObject::connect(&line, &DisplayLine::Arrived, window.get(), &PanelWindow::Refresh);
        QObject::connect(window.get(), &PanelWindow::CloseRequested, &program, &Program::Stop);
        QObject::connect(&program, &Program::Said, [](const QByteArray &bytes) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        });
        // Below the place where lcdrx opens its window.
        const QRect screenArea = QGuiApplication::primaryScreen()->availableGeometry();
        window->adjustSize();
        // The window goes 430 below the top of the area, or higher if it would not fit, but not
        // above the top. With an area from 0 to 767 and a frame 400 high, 767 - 400 = 367 is less
        // than 430, so it goes to 367; a frame 800 high would give -33, and so 0.
        window->move(screenArea.left() + 40,
                     std::max(screenArea.top(),
                              std::min(screenArea.top() + 430,
                                       screenArea.bottom() - window->frameGeometry().height())));
        window->show();
    }
    // The program's status becomes the simulator's own. Queued, since an exit asked for before
    // exec() runs has no effect: should the program end while it is being started, the call waits
    // for the loop.
    QObject::connect(&program, &Program::Ended, app.get(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    // Started last, when all the slots are connected, so that no output or early end is missed.
    program.Start(launch, text);
    return app->exec();
}
