/*
 * Starts the widgets application with a message handler in place that holds back whatever Qt logs
 * during the start. If a fatal message comes, the handler joins the held warnings into one line on
 * standard error and ends the process there. Otherwise the former handler is put back and the held
 * messages are logged again through it, in their order and under their own categories.
 */
#include "Desktop.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::mutex heldLock;
std::vector<HeldMessage> heldMessages;

// Qt says why in its warnings before the fatal message; the plugin loader's
// line after each only repeats that the plugin failed.
void holdWhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    // Qt may log from several threads, so the list is touched only under the lock.
    const std::lock_guard<std::mutex> guard(heldLock);
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, QByteArray(context.category), text});
        return;
    }
    QStringList reasons;
    for (const HeldMessage &message : heldMessages)
        if ((message.type == QtWarningMsg || message.type == QtCriticalMsg) &&
            message.category != "qt.qpa.plugin")
            reasons << message.text.simplified();
    // With no warning held, the first line of the fatal text has to serve as the reason.
    if (reasons.isEmpty())
        reasons << text.section(QLatin1Char('\n'), 0, 0).simplified();
    QStringList asked;
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable))
            asked << QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                                 qEnvironmentVariable(variable));
    const QString line =
        QStringLiteral("lcdrx-sim: no graphical desktop can be reached (%1): %2; "
                       "--text draws the display in the terminal\n")
            .arg(asked.join(QLatin1String(", ")), reasons.join(QLatin1String("; ")));
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // Returning would let Qt abort; _Exit also skips static destructors and exit handlers while
    // the application is only half built.
    std::_Exit(2);
}
} // namespace

std::unique_ptr<QApplication> StartDesktop(int &argc, char **argv) {
    const QtMessageHandler previous = qInstallMessageHandler(holdWhileStarting);
    auto app = std::make_unique<QApplication>(argc, argv);
    // This must come before the replay, or the messages would be held again instead of shown.
    qInstallMessageHandler(previous);
    std::vector<HeldMessage> held;
    {
        const std::lock_guard<std::mutex> guard(heldLock);
        held.swap(heldMessages);
    }
    for (const HeldMessage &message : held) {
        const QMessageLogger logger(nullptr, 0, nullptr, message.category.constData());
        if (message.type == QtDebugMsg)
            logger.debug("%ls", qUtf16Printable(message.text));
        else if (message.type == QtInfoMsg)
            logger.info("%ls", qUtf16Printable(message.text));
        else
            logger.warning("%ls", qUtf16Printable(message.text));
    }
    return app;
}
