/*
 * Turns the argument list into a CommandLine value that tells the caller either to stop with text
 * and a status or to carry on with the chosen devices. Nothing is printed and the process is not
 * ended here. Parse failures and stray arguments are rejected first, then help wins over version,
 * and the device options are checked last.
 */
#include "CommandLine.h"

#include <QCommandLineParser>

#include <utility>

namespace {
constexpr int kUsageError = 2;

#ifdef Q_OS_WIN
// These names only fill in the help text; an option left out yields an empty device, not one of
// these.
const char *const kCom1Default = "COM1";
const char *const kCom2Default = "COM2";
const char *const kDeviceExample = "COM5";
#else
const char *const kCom1Default = "/dev/ttyS0";
const char *const kCom2Default = "/dev/ttyS1";
const char *const kDeviceExample = "/dev/ttyUSB0";
#endif

CommandLine usageError(const QString &program, const QString &why) {
    CommandLine result;
    result.ExitCode = kUsageError;
    // Qt's own reasons end with a full stop; this line goes on after them.
    QString reason = why;
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    // Both values go in through one arg() call, so a "%1" typed by the user inside the reason is
    // not substituted again.
    result.Error = QStringLiteral("%1: %2 (see %1 --help)\n").arg(program, reason);
    return result;
}
} // namespace

CommandLine ParseCommandLine(const QStringList &arguments) {
    const QString program = QStringLiteral("lcdrx");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Drives a character LCD module (RX50714) on a serial port: sends texts, "
                       "clears the display and switches its backlight.\n"
                       "The line runs at 9600 baud, 8N1, texts as Windows-1250 bytes."));
    // Makes -com1 mean the same as --com1; Qt's default would read it as the short options c, o, m
    // and 1.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption com1(
        QStringLiteral("com1"),
        QStringLiteral("The serial device that COM1 stands for (default %1), for example %2.")
            .arg(QLatin1String(kCom1Default), QLatin1String(kDeviceExample)),
        QStringLiteral("device"));
    const QCommandLineOption com2(
        QStringLiteral("com2"),
        QStringLiteral("The serial device that COM2 stands for (default %1).")
            .arg(QLatin1String(kCom2Default)),
        QStringLiteral("device"));
    parser.addOptions({com1, com2, help, version});

    // parse() only reports failure, whereas process() would print and exit by itself.
    if (!parser.parse(arguments))
        return usageError(program, parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usageError(program, QStringLiteral("unexpected argument '%1'")
                                       .arg(parser.positionalArguments().constFirst()));

    CommandLine result;
    if (parser.isSet(help)) {
        result.ExitCode = 0;
        // Qt names the program as it was started, or not at all before the
        // application exists; the usage line names it as users type it.
        QString text = parser.helpText();
        // Swaps the first line only, up to but not including its line break.
        text.replace(0, text.indexOf(QLatin1Char('\n')),
                     QStringLiteral("Usage: %1 [options]").arg(program));
        result.Output = text;
        return result;
    }
    if (parser.isSet(version)) {
        result.ExitCode = 0;
        result.Output = QStringLiteral("%1 %2\n").arg(program, QStringLiteral(LCDRX_VERSION));
        return result;
    }
    for (const auto &[option, device] : {std::pair{&com1, &result.Com1}, {&com2, &result.Com2}}) {
        const QString name = option->names().constFirst();
        const QStringList values = parser.values(*option);
        // value() would quietly take the last of several, so the whole list is counted.
        if (values.size() > 1)
            return usageError(program, QStringLiteral("--%1 is given more than once").arg(name));
        // "--com1=" arrives here as one empty value; passed on, it would look like an option not
        // given.
        if (values.size() == 1 && values.constFirst().isEmpty())
            return usageError(program,
                              QStringLiteral("--%1 needs a device, not an empty name").arg(name));
        if (!values.isEmpty())
            *device = values.constFirst();
    }
    return result;
}
