/*
 * Turns a command line into either nothing, so that the program goes on, or a TExit that Leave
 * prints and makes the exit status. Parse has to run before SingleValue, which reads the values it
 * left in the parser. Printing is left to Leave, so a bad form and a request for help go the same
 * way out.
 */
#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
constexpr int kUsageError = 2;
} // namespace

int Leave(const TExit &exit, const QString &program) {
    const bool written = PutText(stdout, exit.Output);
    PutText(stderr, exit.Error);
    // Text that PutText took may still sit in stdio's buffer; the flush is what brings a full disk
    // to light.
    if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n",
                     program.toLocal8Bit().constData(), std::strerror(errno));
        // A failure already there is kept: 2 stays 2, while 0 becomes 1.
        return exit.Status ? exit.Status : 1;
    }
    return exit.Status;
}

TProgramOptions::TProgramOptions(QString program, QString usage, const QString &description)
    : program(std::move(program)), usage(std::move(usage)),
      help({QStringLiteral("h"), QStringLiteral("help")},
           QStringLiteral("Shows this help and exits.")),
      version({QStringLiteral("v"), QStringLiteral("version")},
              QStringLiteral("Shows the version and exits.")) {
    parser.setApplicationDescription(description);
}

std::optional<TExit> TProgramOptions::Parse(const QStringList &arguments,
                                            const QCommandLineOption *helpToo,
                                            const QString &extraHelp) {
    // parse() reports a bad form, where process() would end the program itself.
    if (!parser.parse(arguments))
        return UsageError(parser.errorText());
    const bool extra = helpToo && parser.isSet(*helpToo);
    // Looked at before the version, so -h -v shows the help.
    if (parser.isSet(help) || extra) {
        // Qt names the program as it was started, or not at all before the
        // application exists; the usage line names it as users type it.
        QString text = parser.helpText();
        text.replace(0, text.indexOf(QLatin1Char('\n')),
                     QStringLiteral("Usage: %1 %2").arg(program, usage));
        if (extra)
            text += extraHelp;
        return TExit{0, text, {}};
    }
    if (parser.isSet(version))
        return TExit{0, QStringLiteral("%1 %2\n").arg(program, QStringLiteral(LCDRX_VERSION)), {}};
    return std::nullopt;
}

TExit TProgramOptions::UsageError(const QString &why) const {
    // Qt's own reasons end with a full stop; this line goes on after them.
    QString reason = why;
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    // Both arguments go in at one pass, so a %1 inside the reason stays as typed.
    return TExit{kUsageError, {}, QStringLiteral("%1: %2 (see %1 --help)\n").arg(program, reason)};
}

std::optional<TExit> TProgramOptions::SingleValue(const QCommandLineOption &option,
                                                  const QString &what, QString *value) const {
    // The messages put two dashes before the first name, so an option has to list its long name
    // first.
    const QString name = option.names().constFirst();
    const QStringList values = parser.values(option);
    if (values.size() > 1)
        return UsageError(QStringLiteral("--%1 is given more than once").arg(name));
    if (values.size() == 1 && values.constFirst().isEmpty())
        return UsageError(QStringLiteral("--%1 needs %2, not an empty name").arg(name, what));
    // With no value found, *value keeps what the caller put there.
    if (!values.isEmpty())
        *value = values.constFirst();
    return std::nullopt;
}
