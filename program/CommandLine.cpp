#include "CommandLine.h"
#include "CommPortDriver.h"
#include "NetworkAddress.h"

#include <QCommandLineParser>

#include <utility>

namespace {
// Qt's own options, which the application object takes from the command line
// (QGuiApplication's, X11's and QApplication's): with a value after them, or
// alone. Qt reads them with one dash or two; -style and -stylesheet also as
// -style=NAME.
struct QtOption {
    const char *name;
    const char *value; // nullptr: takes none
    const char *what;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name[:options]", "the windowing system plugin: xcb, wayland, offscreen ..."},
    {"platformpluginpath", "path", "a folder to load platform plugins from"},
    {"platformtheme", "name", "the desktop theme plugin"},
    {"plugin", "name", "an additional plugin, such as an input device's"},
    {"style", "name", "the widget style: Fusion, Windows ..."},
    {"stylesheet", "file", "a Qt style sheet for the window"},
    {"qwindowgeometry", "geometry", "the window's size and place, as WxH+X+Y"},
    {"geometry", "geometry", "the same, as X11 programs take it"},
    {"qwindowicon", "file", "the window's icon"},
    {"qwindowtitle", "title", "the window's caption"},
    {"display", "name", "the X display to use (X11)"},
    {"session", "id", "the session to restore"},
    {"reverse", nullptr, "lays the window out right to left"},
    {"widgetcount", nullptr, "reports the widgets left undestroyed at the end"},
    {"nograb", nullptr, "never grabs the mouse or the keyboard (X11)"},
    {"dograb", nullptr, "grabs them even under a debugger (X11)"},
};

// The Qt option that `argument` is, or nullptr; `joined` when its value is in
// the same argument (-style=Fusion).
const QtOption *qtOptionOf(const QString &argument, bool *joined) {
    *joined = false;
    if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("--"))
        return nullptr;
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        name.truncate(equals);
        if (name != QLatin1String("style") && name != QLatin1String("stylesheet"))
            return nullptr;
        *joined = true;
    }
    for (const QtOption &option : kQtOptions)
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

QString qtOptionsHelp() {
    QString text = QStringLiteral("\nQt's options, passed on to Qt:\n");
    for (const QtOption &option : kQtOptions) {
        QString form = QStringLiteral("  -%1").arg(QLatin1String(option.name));
        if (option.value)
            form += QStringLiteral(" <%1>").arg(QLatin1String(option.value));
        text += form.leftJustified(40) + QLatin1String(option.what) + QLatin1Char('\n');
    }
    return text;
}

// --com1 or --com2 with its device in the next argument.
bool isDeviceOption(const QString &argument) {
    for (const char *name : {"-com1", "--com1", "-com2", "--com2"})
        if (argument == QLatin1String(name))
            return true;
    return false;
}

// Script mode's options, taken off the command line in the order given (Qt's
// parser keeps no order between options). A value is always the next
// argument, or follows '=': `--send -` and `--send "-5 °C"` are texts.
enum class ScriptOption { None, Clear, Send, Backlight, Port };

ScriptOption scriptOptionOf(const QString &argument, QString *value, bool *joined) {
    *joined = false;
    if (!argument.startsWith(QLatin1Char('-')))
        return ScriptOption::None;
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        *value = name.mid(equals + 1);
        *joined = true;
        name.truncate(equals);
    }
    for (const auto &[known, option] : {std::pair{"clear", ScriptOption::Clear},
                                        {"send", ScriptOption::Send},
                                        {"backlight", ScriptOption::Backlight},
                                        {"port", ScriptOption::Port}})
        if (name == QLatin1String(known))
            return option;
    return ScriptOption::None;
}

// Takes the script option at `arguments[*i]` into `script` (and `port`), moving
// *i past its value; a usage error for a value missing or out of place.
std::optional<TExit> takeScriptOption(ScriptOption option, const QStringList &arguments,
                                      qsizetype *i, QString value, bool joined,
                                      const TProgramOptions &options, TScript *script,
                                      std::optional<QString> *port) {
    const QString &argument = arguments[*i];
    const bool takesValue = option == ScriptOption::Send || option == ScriptOption::Port;
    if (!takesValue && joined)
        return options.UsageError(QStringLiteral("'%1' takes no value").arg(argument));
    if (takesValue && !joined) {
        if (*i + 1 >= arguments.size())
            return options.UsageError(
                option == ScriptOption::Send
                    ? QStringLiteral("--send needs a text, or - for standard input")
                    : QStringLiteral("--port needs a port, COM1 or COM2"));
        value = arguments[++*i];
    }
    switch (option) {
    case ScriptOption::Clear:
        script->Steps.push_back({TScriptStep::Clear, {}, false});
        break;
    case ScriptOption::Backlight:
        script->Steps.push_back({TScriptStep::Backlight, {}, false});
        break;
    case ScriptOption::Send:
        script->Steps.push_back({TScriptStep::Send, value, value == QLatin1String("-")});
        break;
    case ScriptOption::Port:
        if (port->has_value())
            return options.UsageError(QStringLiteral("--port is given twice"));
        *port = value;
        break;
    case ScriptOption::None:
        break;
    }
    return std::nullopt;
}

// The port that --port names, in any case.
std::optional<TExit> scriptPort(const std::optional<QString> &named, const TProgramOptions &options,
                                TScript *script) {
    if (!named)
        return std::nullopt;
    if (script->Steps.empty())
        return options.UsageError(
            QStringLiteral("--port is for --clear, --send and --backlight, and none is given"));
    for (const TComPortNumber number : kPortNumbers)
        if (named->compare(PortName(number), Qt::CaseInsensitive) == 0) {
            script->Port = number;
            return std::nullopt;
        }
    return options.UsageError(QStringLiteral("--port takes COM1 or COM2, not '%1'").arg(*named));
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments) {
    TProgramOptions options(
        QStringLiteral("lcdrx"), QStringLiteral("[options] [DEVICE]"),
        QStringLiteral("Drives a character LCD module (RX50714) on a serial port: sends texts, "
                       "clears the display and switches its backlight.\n"
                       "The line runs at 9600 baud, 8N1, texts as Windows-1250 bytes.\n"
                       "With --clear, --send or --backlight it opens no window: it sends them "
                       "in the order given and ends with status 0 when every byte went out, 1 "
                       "when the port cannot be opened or a send does not finish in 4 s, 2 for "
                       "a usage error."));
    QCommandLineParser &parser = options.Parser();
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption com1(
        QStringLiteral("com1"),
        QStringLiteral("The serial device that COM1 stands for (default %1), for example %2, "
                       "or a port of a serial device server: rfc2217://HOST:PORT (Telnet "
                       "with RFC 2217; lcdrx sets the line to 9600 8N1) or "
                       "socket://HOST:PORT (raw TCP, the line set up on the server); neither "
                       "is encrypted, and RFC 2217 has no authentication.")
            .arg(TCommPortDriver::SystemDeviceName(pnCOM1), TCommPortDriver::DeviceExample()),
        QStringLiteral("device"));
    const QCommandLineOption com2(
        QStringLiteral("com2"),
        QStringLiteral("The serial device that COM2 stands for (default %1).")
            .arg(TCommPortDriver::SystemDeviceName(pnCOM2)),
        QStringLiteral("device"));
    const QCommandLineOption helpAll(
        QStringLiteral("help-all"), QStringLiteral("Shows this help and Qt's options, and exits."));
    // Taken off before the parser reads the rest (takeScriptOption); here for the help.
    const QList<QCommandLineOption> script{
        {QStringLiteral("clear"), QStringLiteral("Clears the display (script mode: no window).")},
        {QStringLiteral("send"),
         QStringLiteral("Sends the text to the display; with -, each line of standard input as "
                        "one text as it comes, until the input ends (script mode)."),
         QStringLiteral("text")},
        {QStringLiteral("backlight"), QStringLiteral("Switches the backlight (script mode).")},
        {QStringLiteral("port"),
         QStringLiteral("The port that --clear, --send and --backlight go to: COM1 (default) or "
                        "COM2."),
         QStringLiteral("port")},
    };
    parser.addOptions({com1, com2});
    parser.addOptions(script);
    parser.addOptions({options.Help(), helpAll, options.Version()});
    parser.addPositionalArgument(
        QStringLiteral("DEVICE"),
        QStringLiteral("The serial device that COM1 stands for, as with --com1."),
        QStringLiteral("[DEVICE]"));

    CommandLine result;
    // Qt's own options are left for the application object, which takes them
    // when it is made; a missing value is told here, as for the program's own.
    // Script mode's options are taken off in order.
    QStringList ours;
    std::optional<QString> port;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        bool joined = false;
        const QtOption *qt = i > 0 ? qtOptionOf(argument, &joined) : nullptr;
        if (argument == QLatin1String("--")) {
            ours << arguments.mid(i);
            break;
        }
        QString value;
        if (const ScriptOption option =
                i > 0 ? scriptOptionOf(argument, &value, &joined) : ScriptOption::None;
            option != ScriptOption::None) {
            if ((result.Exit = takeScriptOption(option, arguments, &i, value, joined, options,
                                                &result.Script, &port)))
                return result;
            continue;
        }
        if (!qt) {
            ours << argument;
            // A device's value is the device whatever it looks like.
            if (i > 0 && i + 1 < arguments.size() && isDeviceOption(argument))
                ours << arguments[++i];
            continue;
        }
        if (qt->value && !joined && ++i >= arguments.size()) {
            result.Exit =
                options.UsageError(QStringLiteral("Missing value after '%1'").arg(argument));
            return result;
        }
    }

    if ((result.Exit = options.Parse(ours, &helpAll, qtOptionsHelp())))
        return result;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        result.Exit =
            options.UsageError(QStringLiteral("unexpected argument '%1'").arg(positional[1]));
        return result;
    }
    QString devices[2];
    for (const auto &[option, device] :
         {std::pair{&com1, &devices[pnCOM1]}, {&com2, &devices[pnCOM2]}})
        if ((result.Exit = options.SingleValue(*option, QStringLiteral("a device"), device)))
            return result;
    // A device alone names COM1, as serial terminals take their device.
    if (!positional.isEmpty()) {
        if (positional.constFirst().isEmpty())
            result.Exit = options.UsageError(QStringLiteral("the device is an empty name"));
        else if (!devices[pnCOM1].isEmpty())
            result.Exit = options.UsageError(
                QStringLiteral("the device '%1' and --com1 both name COM1's device")
                    .arg(positional.constFirst()));
        if (result.Exit)
            return result;
        devices[pnCOM1] = positional.constFirst();
    }
    // A name meant as a network address must be one: a mistyped URL is no
    // device to look for.
    for (const TComPortNumber number : kPortNumbers) {
        if (!LooksLikeAddress(devices[number]))
            continue;
        const NetworkAddress address = ParseAddress(devices[number]);
        if (!address.error.isEmpty()) {
            result.Exit =
                options.UsageError(QStringLiteral("%1: %2").arg(devices[number], address.error));
            return result;
        }
    }
    for (const TComPortNumber number : kPortNumbers)
        result.Devices.Name(number, devices[number]);
    result.Exit = scriptPort(port, options, &result.Script);
    return result;
}
