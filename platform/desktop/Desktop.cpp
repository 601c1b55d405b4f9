#include "Desktop.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
// Qt's messages while the application object is made, held back until it is
// known whether the desktop could be reached.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
std::mutex heldLock;
std::vector<HeldMessage> heldMessages;
QString startingProgram;
QString unreachableHint;
int unreachableStatus = 1;

// Qt tells a desktop it cannot reach (a dead X server, a broken Wayland
// socket, a refused connection) with qFatal, which would abort with a core and
// a page of advice. A fatal message while starting ends the program with one
// line instead, naming the desktop that was asked for and the platform's reason.
void holdWhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    const std::lock_guard<std::mutex> guard(heldLock);
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, QByteArray(context.file), QByteArray(context.function),
                                QByteArray(context.category), context.line, text});
        return;
    }
    // The platforms' own warnings say why ("could not connect to display :9");
    // the plugin loader's line after each only repeats that the plugin failed.
    QStringList reasons;
    bool afterPlatformReason = false;
    for (const HeldMessage &message : heldMessages) {
        if (message.type == QtDebugMsg || message.type == QtInfoMsg)
            continue;
        const bool loader = message.category == "qt.qpa.plugin";
        if (!(loader && afterPlatformReason))
            reasons << message.text.simplified();
        afterPlatformReason = !loader;
    }
    if (reasons.isEmpty())
        reasons << text.section(QLatin1Char('\n'), 0, 0).simplified();
    QStringList asked;
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable))
            asked << QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                                 qEnvironmentVariable(variable));
    const QString line = QStringLiteral("%1: no graphical desktop can be reached (%2): %3%4\n")
                             .arg(startingProgram, asked.join(QLatin1String(", ")),
                                  reasons.join(QLatin1String("; ")), unreachableHint);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // The desktop is missing, the program is not broken: no abort, no core.
    // Qt gives no way back from a fatal message, so the process ends here.
    std::_Exit(unreachableStatus);
}

// Hands the held messages on, now that Qt runs, to whoever handled them before.
void passOnHeldMessages() {
    std::vector<HeldMessage> held;
    {
        const std::lock_guard<std::mutex> guard(heldLock);
        held.swap(heldMessages);
    }
    for (const HeldMessage &message : held) {
        const QMessageLogger logger(message.file.constData(), message.line,
                                    message.function.constData(), message.category.constData());
        switch (message.type) {
        case QtDebugMsg:
            logger.debug("%ls", qUtf16Printable(message.text));
            break;
        case QtInfoMsg:
            logger.info("%ls", qUtf16Printable(message.text));
            break;
        case QtWarningMsg:
            logger.warning("%ls", qUtf16Printable(message.text));
            break;
        default:
            logger.critical("%ls", qUtf16Printable(message.text));
            break;
        }
    }
}
} // namespace

std::unique_ptr<QApplication> StartDesktop(int &argc, char **argv, const QString &program,
                                           const QString &hint, int status) {
    startingProgram = program;
    unreachableHint = hint;
    unreachableStatus = status;
    const QtMessageHandler previous = qInstallMessageHandler(holdWhileStarting);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    passOnHeldMessages();
    return application;
}
