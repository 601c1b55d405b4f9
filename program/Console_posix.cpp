/*
 * Drops one Qt warning by its text and passes other messages to the handler installed before.
 */
#include "Console.h"

#include <QLatin1String>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {
QtMessageHandler qtsOwn = nullptr;

void withoutLocaleNotice(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("Detected locale \"")) &&
        text.contains(QLatin1String("has switched to")))
        return;
    // Null for a message that arrives before qInstallMessageHandler's result is stored; such a
    // message is printed below.
    if (qtsOwn) {
        qtsOwn(type, context, text);
        return;
    }
    std::fputs(qPrintable(qFormatLogMessage(type, context, text) + QLatin1Char('\n')), stderr);
}
} // namespace

void UseStartingConsole() {}

void QuietLocaleNotice() {
    qtsOwn = qInstallMessageHandler(withoutLocaleNotice);
}
