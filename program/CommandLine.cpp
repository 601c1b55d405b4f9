#include "CommandLine.h"
#include "CommPortDriver.h"
#include "DeviceNames.h"
#include "NetworkAddress.h"

#include <QCommandLineParser>

#include <algorithm>
#include <iterator>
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

// An option as written: -NAME or --NAME, with the value that follows '=' in
// the same argument, if one does.
struct WrittenOption {
    QString name;
    std::optional<QString> value;
};

std::optional<WrittenOption> writtenOption(const QString &argument) {
    if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("--"))
        return std::nullopt;
    WrittenOption written{argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1), {}};
    const qsizetype equals = written.name.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        written.value = written.name.mid(equals + 1);
        written.name.truncate(equals);
    }
    return written;
}

// The Qt option written, or nullptr.
const QtOption *qtOptionOf(const WrittenOption &written) {
    if (written.value && written.name != QLatin1String("style") &&
        written.name != QLatin1String("stylesheet"))
        return nullptr;
    for (const QtOption &option : kQtOptions)
        if (written.name == QLatin1String(option.name))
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
enum class ScriptOption { None, Clear, Send, Backlight, Port, Rows, Width, Wait };

struct ScriptOptionName {
    const char *name;
    ScriptOption option;
    const char *needs; // what its value is, for "--send needs ..."; nullptr: takes none
};
constexpr ScriptOptionName kScriptOptions[] = {
    {"clear", ScriptOption::Clear, nullptr},
    {"send", ScriptOption::Send, "a text, or - for standard input"},
    {"backlight", ScriptOption::Backlight, nullptr},
    {"port", ScriptOption::Port, "a port, COM1 or COM2"},
    {"rows", ScriptOption::Rows, nullptr},
    {"width", ScriptOption::Width, "a number of cells"},
    {"wait", ScriptOption::Wait, "a number of seconds"},
};

const ScriptOptionName *scriptOptionOf(const WrittenOption &written) {
    for (const ScriptOptionName &known : kScriptOptions)
        if (written.name == QLatin1String(known.name))
            return &known;
    return nullptr;
}

// Script mode's settings as given, checked once every option is read.
struct ScriptSettings {
    std::optional<QString> port;
    std::optional<QString> width;
    std::optional<QString> wait;
    bool rows = false;
    // The first setting given, for "--wait is for --clear, ...".
    QString first;
};

// A whole number from `lowest` to `highest` written in digits only.
std::optional<int> numberIn(const QString &text, int lowest, int highest) {
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int number = text.toInt();
    if (number < lowest || number > highest)
        return std::nullopt;
    return number;
}

// Takes the script option at `arguments[*i]` into `script` (and `settings`),
// moving *i past its value; a usage error for a value missing or out of place.
std::optional<TExit> takeScriptOption(const ScriptOptionName &option, const QStringList &arguments,
                                      qsizetype *i, std::optional<QString> joined,
                                      const TProgramOptions &options, TScript *script,
                                      ScriptSettings *settings) {
    const QString &argument = arguments[*i];
    const QString dashed = QStringLiteral("--") + QLatin1String(option.name);
    if (!option.needs && joined)
        return options.UsageError(QStringLiteral("'%1' takes no value").arg(argument));
    if (option.needs && !joined && *i + 1 >= arguments.size())
        return options.UsageError(
            QStringLiteral("%1 needs %2").arg(dashed, QLatin1String(option.needs)));
    const QString value = joined ? *joined : option.needs ? arguments[++*i] : QString();
    std::optional<QString> *setting = nullptr;
    switch (option.option) {
    case ScriptOption::Clear:
        script->Steps.push_back({TScriptStep::Clear, {}, false});
        return std::nullopt;
    case ScriptOption::Backlight:
        script->Steps.push_back({TScriptStep::Backlight, {}, false});
        return std::nullopt;
    case ScriptOption::Send:
        script->Steps.push_back({TScriptStep::Send, value, value == QLatin1String("-")});
        return std::nullopt;
    case ScriptOption::Rows:
        settings->rows = true;
        break;
    case ScriptOption::Port:
        setting = &settings->port;
        break;
    case ScriptOption::Width:
        setting = &settings->width;
        break;
    case ScriptOption::Wait:
        setting = &settings->wait;
        break;
    case ScriptOption::None:
        break;
    }
    if (setting && setting->has_value())
        return options.UsageError(QStringLiteral("%1 is given twice").arg(dashed));
    if (setting)
        *setting = value;
    if (settings->first.isEmpty())
        settings->first = dashed;
    return std::nullopt;
}

// The settings that script mode's options gave, each checked: a setting
// needs a command to apply to, --width needs --rows.
std::optional<TExit> scriptSettings(const ScriptSettings &given, const TProgramOptions &options,
                                    TScript *script) {
    if (given.first.isEmpty())
        return std::nullopt;
    if (script->Steps.empty())
        return options.UsageError(
            QStringLiteral("%1 is for --clear, --send and --backlight, and none is given")
                .arg(given.first));
    if (given.port) {
        const auto named = std::find_if(
            std::begin(kPortNumbers), std::end(kPortNumbers), [&](TComPortNumber number) {
                return given.port->compare(PortName(number), Qt::CaseInsensitive) == 0;
            });
        if (named == std::end(kPortNumbers))
            return options.UsageError(
                QStringLiteral("--port takes COM1 or COM2, not '%1'").arg(*given.port));
        script->Port = *named;
    }
    if (given.width && !given.rows)
        return options.UsageError(QStringLiteral("--width is for --rows"));
    if (given.width) {
        const std::optional<int> cells = numberIn(*given.width, 1, kLongestRow);
        if (!cells)
            return options.UsageError(
                QStringLiteral("--width takes a number of cells from 1 to %1, not '%2'")
                    .arg(kLongestRow)
                    .arg(*given.width));
        script->RowWidth = *cells;
    }
    script->Rows = given.rows;
    if (given.wait) {
        const std::optional<int> seconds = numberIn(*given.wait, 0, kLongestWaitSeconds);
        if (!seconds)
            return options.UsageError(
                QStringLiteral("--wait takes a number of seconds from 0 to %1, not '%2'")
                    .arg(kLongestWaitSeconds)
                    .arg(*given.wait));
        script->WaitSeconds = *seconds;
    }
    return std::nullopt;
}

// Script mode's options, taken off before the parser reads the rest
// (takeScriptOption); given to the parser for the help.
QList<QCommandLineOption> scriptOptionsHelp() {
    return {
        {QStringLiteral("clear"), QStringLiteral("Clears the display (script mode: no window).")},
        {QStringLiteral("send"),
         QStringLiteral("Sends the text to the display; with -, each line of standard input as "
                        "one text as it comes, until the input ends (script mode). A line "
                        "longer than %1 bytes, more than one send carries within 4 s at 9600 "
                        "baud, goes in pieces of at most %1 bytes, with a line on standard "
                        "error.")
             .arg(kLongestInputPiece),
         QStringLiteral("text")},
        {QStringLiteral("backlight"), QStringLiteral("Switches the backlight (script mode).")},
        {QStringLiteral("port"),
         QStringLiteral("The port that --clear, --send and --backlight go to: COM1 (default) or "
                        "COM2."),
         QStringLiteral("port")},
        {QStringLiteral("rows"),
         QStringLiteral("Puts each text on a row of its own: padded with spaces to the width, "
                        "and cut to it when longer (with a line on standard error). The "
                        "module goes on from a row's last cell to the next row, and from the "
                        "last row to the first.")},
        {QStringLiteral("width"),
         QStringLiteral("The display's cells in a row, for --rows (default %1).")
             .arg(kDefaultRowWidth),
         QStringLiteral("cells")},
        {QStringLiteral("wait"),
         QStringLiteral("Waits up to that many seconds for a device that is not there yet, or "
                        "a device server that refuses yet, and goes on once it is; status 1 "
                        "with the reason if it is still not there by then."),
         QStringLiteral("seconds")},
    };
}

// The command line as it is read: the options it may hold, and what they
// gave so far.
class Reader {
public:
    Reader();
    CommandLine Read(const QStringList &arguments);

private:
    std::optional<TExit> TakeInOrder(const QStringList &arguments, QStringList *ours);
    std::optional<TExit> NameDevices();
    std::optional<TExit> CheckAddresses(const QString (&devices)[2]) const;

    TProgramOptions options;
    const QCommandLineOption com1;
    const QCommandLineOption com2;
    const QCommandLineOption helpAll;
    CommandLine result;
    ScriptSettings settings;
};

Reader::Reader()
    : options(
          QStringLiteral("lcdrx"), QStringLiteral("[options] [DEVICE]"),
          QStringLiteral("Drives a character LCD module (RX50714) on a serial port: sends texts, "
                         "clears the display and switches its backlight.\n"
                         "The line runs at 9600 baud, 8N1, texts as Windows-1250 bytes.\n"
                         "With --clear, --send or --backlight it opens no window: it sends them "
                         "in the order given and ends with status 0 when every byte went out, 1 "
                         "when the port cannot be opened or a send does not finish in 4 s, 2 for "
                         "a usage error.")),
      com1(QStringLiteral("com1"),
           QStringLiteral("The serial device that COM1 stands for (default %1), for example %2, "
                          "or a port of a serial device server: rfc2217://HOST:PORT (Telnet "
                          "with RFC 2217; lcdrx sets the line to 9600 8N1) or "
                          "socket://HOST:PORT (raw TCP, the line set up on the server); neither "
                          "is encrypted, and RFC 2217 has no authentication.")
               .arg(DeviceName::OfSystem(pnCOM1), DeviceName::Example()),
           QStringLiteral("device")),
      com2(QStringLiteral("com2"),
           QStringLiteral("The serial device that COM2 stands for (default %1).")
               .arg(DeviceName::OfSystem(pnCOM2)),
           QStringLiteral("device")),
      helpAll(QStringLiteral("help-all"),
              QStringLiteral("Shows this help and Qt's options, and exits.")) {
    QCommandLineParser &parser = options.Parser();
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({com1, com2});
    parser.addOptions(scriptOptionsHelp());
    parser.addOptions({options.Help(), helpAll, options.Version()});
    parser.addPositionalArgument(
        QStringLiteral("DEVICE"),
        QStringLiteral("The serial device that COM1 stands for, as with --com1."),
        QStringLiteral("[DEVICE]"));
}

CommandLine Reader::Read(const QStringList &arguments) {
    QStringList ours;
    result.Exit = TakeInOrder(arguments, &ours);
    if (!result.Exit)
        result.Exit = options.Parse(ours, &helpAll, qtOptionsHelp());
    if (!result.Exit)
        result.Exit = NameDevices();
    if (!result.Exit)
        result.Exit = scriptSettings(settings, options, &result.Script);
    return result;
}

// Takes script mode's options off in order, and leaves Qt's own options for
// the application object, which takes them when it is made (a missing value
// is told here, as for the program's own); the rest goes to `ours`.
std::optional<TExit> Reader::TakeInOrder(const QStringList &arguments, QStringList *ours) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--")) {
            *ours << arguments.mid(i);
            break;
        }
        const std::optional<WrittenOption> written = i > 0 ? writtenOption(argument) : std::nullopt;
        if (const ScriptOptionName *option = written ? scriptOptionOf(*written) : nullptr) {
            if (std::optional<TExit> refused = takeScriptOption(
                    *option, arguments, &i, written->value, options, &result.Script, &settings))
                return refused;
            continue;
        }
        const QtOption *qt = written ? qtOptionOf(*written) : nullptr;
        if (!qt) {
            *ours << argument;
            // A device's value is the device whatever it looks like.
            if (i > 0 && i + 1 < arguments.size() && isDeviceOption(argument))
                *ours << arguments[++i];
            continue;
        }
        if (qt->value && !written->value && ++i >= arguments.size())
            return options.UsageError(QStringLiteral("Missing value after '%1'").arg(argument));
    }
    return std::nullopt;
}

// The devices of --com1, --com2 and a device alone, which names COM1 as
// serial terminals take their device.
std::optional<TExit> Reader::NameDevices() {
    const QStringList positional = options.Parser().positionalArguments();
    if (positional.size() > 1)
        return options.UsageError(QStringLiteral("unexpected argument '%1'").arg(positional[1]));
    QString devices[2];
    for (const auto &[option, device] :
         {std::pair{&com1, &devices[pnCOM1]}, {&com2, &devices[pnCOM2]}})
        if (std::optional<TExit> refused =
                options.SingleValue(*option, QStringLiteral("a device"), device))
            return refused;
    if (!positional.isEmpty()) {
        if (positional.constFirst().isEmpty())
            return options.UsageError(QStringLiteral("the device is an empty name"));
        if (!devices[pnCOM1].isEmpty())
            return options.UsageError(
                QStringLiteral("the device '%1' and --com1 both name COM1's device")
                    .arg(positional.constFirst()));
        devices[pnCOM1] = positional.constFirst();
    }
    if (std::optional<TExit> refused = CheckAddresses(devices))
        return refused;
    for (const TComPortNumber number : kPortNumbers)
        result.Devices.Name(number, devices[number]);
    return std::nullopt;
}

// A name meant as a network address must be one: a mistyped URL is no
// device to look for.
std::optional<TExit> Reader::CheckAddresses(const QString (&devices)[2]) const {
    for (const TComPortNumber number : kPortNumbers) {
        if (!LooksLikeAddress(devices[number]))
            continue;
        const NetworkAddress address = ParseAddress(devices[number]);
        if (!address.error.isEmpty())
            return options.UsageError(QStringLiteral("%1: %2").arg(devices[number], address.error));
    }
    return std::nullopt;
}
} // namespace

CommandLine ParseCommandLine(const QStringList &arguments) {
    return Reader().Read(arguments);
}
