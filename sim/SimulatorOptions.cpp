/*
 * Turns the command line into one SimulatorOptions value. ReadSimulatorOptions declares the
 * options, has the reader parse the arguments, copies the plain flags over and then runs three
 * checks in turn: combinations, the listen address, the idle limit. Each check returns an exit to
 * take or nullopt to go on, and the first exit ends the reading, so a caller looks at `exit`
 * before it relies on the other fields. The order counts: the combinations are judged on flags
 * already copied, and the idle limit is accepted only after a listen address has been stored.
 */
#include "SimulatorOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {
const QString kDescription =
    QStringLiteral("A virtual RX50714 display on a pseudo-terminal. It starts lcdrx with\n"
                   "--com1 DEVICE (or --com2 DEVICE), or PROGRAM with the device in its\n"
                   "arguments, and shows what arrives until the program ends or its window\n"
                   "is closed.\n"
                   "In ARGS, {} stands for the device, as in: lcdrx-sim -- picocom -b 9600 {}\n"
                   "Without a {}, the device comes after the last argument.\n"
                   "It takes the bytes at the pace of the line the program set up, as the\n"
                   "module does (960 a second at 9600 8N1), so a long text takes the wire's\n"
                   "time on the panel; the pseudo-terminal itself takes about 16 KB from the\n"
                   "sender at once, so a sender's output time limit meets only what is beyond.\n"
                   "With --listen, the display is a TCP server instead, as a serial device\n"
                   "server is, and the device is socket://HOST:PORT (rfc2217://HOST:PORT with\n"
                   "--listen-rfc2217); in ARGS {host} and {port} stand for its two parts, as\n"
                   "in: lcdrx-sim --listen 0 -- socat - TCP:{host}:{port}");

// One instance serves both to register the options and, later, to ask the parser about them, so an
// option's name is spelled once. Those with a third argument, such as FILE, take a value; the
// others are mere flags.
struct Declared {
    QCommandLineOption text{
        QStringLiteral("text"),
        QStringLiteral("Draws the display in the terminal instead of a window, in place, with "
                       "the program's last lines under it; plain text into a pipe or a file. The "
                       "program reads the terminal's keys (the simulator's standard input). "
                       "Without a desktop, where lcdrx's window cannot start, the display is "
                       "shown alone, as with --alone.")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Appends every byte that arrives to FILE, in hex."),
                           QStringLiteral("FILE")};
    QCommandLineOption com2{QStringLiteral("com2"),
                            QStringLiteral("Starts lcdrx with --com2 instead of --com1.")};
    QCommandLineOption alone{
        QStringLiteral("alone"),
        QStringLiteral("Starts no program: prints the device on standard output and shows the "
                       "display until its window is closed (or, with --text, until Ctrl+C).")};
    QCommandLineOption noPace{
        QStringLiteral("no-pace"),
        QStringLiteral("Takes the bytes as fast as the program writes them, not at the line's "
                       "pace: for tests that send much and need no time limit of the module's.")};
    QCommandLineOption listen{
        QStringLiteral("listen"),
        QStringLiteral("Listens on TCP for the display's one client instead of making a "
                       "pseudo-terminal, as a serial device server's raw port does: on 127.0.0.1 "
                       "unless a HOST is given (an IPv6 one in brackets, [::1]:PORT); port 0 "
                       "takes a free one. Another client while one is connected is refused."),
        QStringLiteral("[HOST:]PORT")};
    QCommandLineOption listenRfc2217{
        QStringLiteral("listen-rfc2217"),
        QStringLiteral("As --listen, with Telnet and the COM Port Control Option (RFC 2217), as "
                       "ser2net's telnet(rfc2217) port: the line settings the client asks for "
                       "are the ones the display reads with. RFC 2217 has no authentication: "
                       "any client that reaches the port may set the line."),
        QStringLiteral("[HOST:]PORT")};
    // The %1 is filled from the constant that also initialises the field, so the help text and the
    // real default change together; at 600 it reads "600 unless given".
    QCommandLineOption idleLimit{
        QStringLiteral("idle-limit"),
        QStringLiteral("With --listen or --listen-rfc2217: lets a client go that has sent nothing "
                       "for SECONDS, as ser2net's timeout does, so that one that went away "
                       "unseen or hangs does not keep the display's one place for good (%1 "
                       "unless given; 0: never).")
            .arg(SimulatorOptions::kDefaultIdleLimitSeconds),
        QStringLiteral("SECONDS")};
};

// Options that cannot go together, or a value that cannot be; the first one.
std::optional<TExit> refusedCombination(TProgramOptions &reader, const Declared &declared,
                                        const SimulatorOptions &options) {
    const QCommandLineParser &parser = reader.Parser();
    // The command is whatever the parser took as positional arguments, so a program named without
    // the `--` before it is refused here as well.
    if (options.alone && !options.command.isEmpty())
        return reader.UsageError(QStringLiteral("--alone starts no program, yet one is given"));
    // Judged on what the user typed. Without a desktop, main's withoutDesktop may set `alone`
    // afterwards, so `--text --com2` passes here and both flags can be true later; com2 then picks
    // the port named in the hint.
    if (options.com2 && options.alone)
        return reader.UsageError(
            QStringLiteral("--com2 chooses lcdrx's port, and --alone starts no lcdrx"));
    if (options.com2 && !options.command.isEmpty())
        return reader.UsageError(QStringLiteral("--com2 chooses lcdrx's port; another program "
                                                "takes the device where {} stands"));
    // An empty name alone does not tell `--log=` from no --log at all, hence isSet. main opens a
    // log only for a name that is not empty, so without this test `--log=` would quietly log
    // nothing.
    if (parser.isSet(declared.log) && options.log.isEmpty())
        return reader.UsageError(QStringLiteral("--log needs a file name"));
    // Must come before readListenAddress, whose loop would let the second option's address replace
    // the first's.
    if (parser.isSet(declared.listen) && parser.isSet(declared.listenRfc2217))
        return reader.UsageError(
            QStringLiteral("--listen and --listen-rfc2217 each make the display's one line; "
                           "give one of them"));
    return std::nullopt;
}

// The address of --listen or --listen-rfc2217, whichever is given.
std::optional<TExit> readListenAddress(TProgramOptions &reader, const Declared &declared,
                                       SimulatorOptions *options) {
    const QCommandLineParser &parser = reader.Parser();
    // Pointers to Declared's own members, not copies, since the loop body tells the two options
    // apart by address.
    for (const QCommandLineOption *option : {&declared.listen, &declared.listenRfc2217}) {
        QString value;
        if (auto exit = reader.SingleValue(*option, QStringLiteral("[HOST:]PORT"), &value))
            return exit;
        if (!parser.isSet(*option))
            continue;
        QString error;
        ListenAddress address = ParseListenAddress(value, &error);
        // A non-empty error is the sign of failure; the address is not used then, and the message
        // names the option it belongs to.
        if (!error.isEmpty())
            return reader.UsageError(
                QStringLiteral("--%1: %2").arg(option->names().constFirst(), error));
        // True when the loop stands at --listen-rfc2217, false at --listen; the address text is
        // parsed the same way for both.
        address.rfc2217 = option == &declared.listenRfc2217;
        options->listen = address;
    }
    return std::nullopt;
}

// --idle-limit's whole seconds, up to a day; only where a client can connect.
std::optional<TExit> readIdleLimit(TProgramOptions &reader, const Declared &declared,
                                   SimulatorOptions *options) {
    QString value;
    if (auto exit = reader.SingleValue(declared.idleLimit, QStringLiteral("SECONDS"), &value))
        return exit;
    // Not given: the field keeps its initial 600 seconds, with or without a listen address.
    if (!reader.Parser().isSet(declared.idleLimit))
        return std::nullopt;
    // Relies on readListenAddress having run: `listen` is still unset if neither option was given.
    if (!options->listen)
        return reader.UsageError(
            QStringLiteral("--idle-limit is for a client on --listen or --listen-rfc2217"));
    constexpr int kDay = 86400;
    // Five characters are enough for 86400 and keep toInt far from overflow: the largest number
    // that reaches it is 99999, which the range test refuses. The loop lets through ASCII digits
    // only, so an empty value, "-1", "+5" and "1.5" are refused, while "007" is read as 7.
    bool digits = !value.isEmpty() && value.size() <= 5;
    for (const QChar c : value)
        digits &= c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // 86400 itself is accepted and 86401 is not; 0 passes and means no limit.
    if (!digits || value.toInt() > kDay)
        return reader.UsageError(
            QStringLiteral("--idle-limit: \"%1\" is not a number of seconds from 0 (never) to %2")
                .arg(value)
                .arg(kDay));
    options->idleLimitSeconds = value.toInt();
    return std::nullopt;
}
} // namespace

SimulatorOptions ReadSimulatorOptions(int argc, char *argv[]) {
    QStringList arguments;
    // No application object exists yet to give its arguments(), so argv is converted here from the
    // locale's encoding, with the program's name kept at index 0.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TProgramOptions reader(QStringLiteral("lcdrx-sim"),
                           QStringLiteral("[options] [-- PROGRAM [ARGS...]]"), kDescription);
    QCommandLineParser &parser = reader.Parser();
    // What follows the program's name is the program's own, options included.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const Declared declared;
    parser.addOptions({declared.text, declared.log, declared.com2, declared.alone, declared.noPace,
                       declared.listen, declared.listenRfc2217, declared.idleLimit, reader.Help(),
                       reader.Version()});
    // This shapes the help text only; QCommandLineParser does not demand the argument, so a
    // command line without PROGRAM still parses.
    parser.addPositionalArgument(QStringLiteral("PROGRAM"),
                                 QStringLiteral("The program to start instead of lcdrx."),
                                 QStringLiteral("[-- PROGRAM [ARGS...]]"));

    SimulatorOptions options;
    // An assignment, not a comparison: the result is stored and tested at once. The test asks
    // whether an exit is held, not which one, so an exit that reports success also ends the
    // reading.
    if ((options.exit = reader.Parse(arguments)))
        return options;
    options.text = parser.isSet(declared.text);
    options.alone = parser.isSet(declared.alone);
    options.com2 = parser.isSet(declared.com2);
    options.unpaced = parser.isSet(declared.noPace);
    options.log = parser.value(declared.log);
    // For `--text -- picocom -b 9600 {}` this holds picocom, -b, 9600 and {}, without the `--`. An
    // empty list means lcdrx, unless `alone` is set.
    options.command = parser.positionalArguments();
    if ((options.exit = refusedCombination(reader, declared, options)))
        return options;
    if ((options.exit = readListenAddress(reader, declared, &options)))
        return options;
    // The last check needs no early return: nullopt leaves `exit` unset, and the options are then
    // complete.
    options.exit = readIdleLimit(reader, declared, &options);
    return options;
}
