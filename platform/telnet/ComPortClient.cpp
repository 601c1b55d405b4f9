/*
 * A state machine driven by the bytes received: Start gives the offer, then Feed runs each byte
 * through the Telnet reader and hands options to OnOption and subnegotiations to OnAnswer. Once
 * the server agrees to COM-PORT-OPTION, all five settings go out together. The line is Ready when
 * each has an answer equal to the value asked for. Answers are stored by command code, so they may
 * come in any order, and a later one replaces an earlier one.
 */
#include "ComPortClient.h"

#include <QStringList>

using namespace Telnet;

namespace {
constexpr unsigned char kDataBits = 8;

// What a setting is called where its answer names no value.
QString named(unsigned char code) {
    switch (code) {
    case kSetBaudRate:
        return QStringLiteral("speed");
    case kSetDataSize:
        return QStringLiteral("data size");
    case kSetParity:
        return QStringLiteral("parity");
    case kSetStopSize:
        return QStringLiteral("stop size");
    }
    return QStringLiteral("flow control");
}

// An empty result means an unknown value; kept() then shows the bare number instead.
QString oneOf(int value, std::initializer_list<std::pair<int, const char *>> names) {
    for (const auto &[known, name] : names)
        if (value == known)
            return QLatin1String(name);
    return {};
}

// A value of one byte as a user reads it; empty for one the option does not know.
QString valueOf(unsigned char code, int value) {
    switch (code) {
    case kSetDataSize:
        return value >= 5 && value <= 8 ? QStringLiteral("%1 data bits").arg(value) : QString();
    case kSetParity:
        return oneOf(value, {{kParityNone, "no parity"},
                             {kParityOdd, "odd parity"},
                             {kParityEven, "even parity"},
                             {kParityMark, "mark parity"},
                             {kParitySpace, "space parity"}});
    case kSetStopSize:
        return oneOf(value, {{kStopSize1, "1 stop bit"},
                             {kStopSize2, "2 stop bits"},
                             {kStopSize15, "1.5 stop bits"}});
    }
    return oneOf(value, {{Control::kFlowNone, "no flow control"},
                         {Control::kFlowXonXoff, "XON/XOFF flow control"},
                         {Control::kFlowHardware, "hardware flow control"},
                         {Control::kFlowDcd, "DCD flow control"},
                         {Control::kFlowDsr, "DSR flow control"}});
}

// What an answer says the server keeps, as a user reads it. A value of 0 is
// the option's question and names nothing; an answer of another length than
// the setting's is no answer to it.
QString kept(unsigned char code, const QByteArray &value) {
    const qsizetype length = code == kSetBaudRate ? 4 : 1;
    if (value.size() != length)
        return QStringLiteral("a %1 answer of %2 bytes, not %3")
            .arg(named(code))
            .arg(value.size())
            .arg(length);
    // Most significant byte first: 00 00 25 80 gives 0x2580, 9600 baud. Without the cast to
    // unsigned, a byte such as 0x80 could be sign-extended and overwrite the higher bits.
    quint32 number = 0;
    for (const char byte : value)
        number = (number << 8) | static_cast<unsigned char>(byte);
    if (number == 0)
        return QStringLiteral("a %1 answer of 0, which names none").arg(named(code));
    if (code == kSetBaudRate)
        return QStringLiteral("%1 baud").arg(number);
    // Only one-byte values get here, so the number is at most 255 and fits an int.
    const QString shown = valueOf(code, int(number));
    return shown.isEmpty()
               ? QStringLiteral("a %1 it does not name (%2)").arg(named(code)).arg(number)
               : shown;
}
} // namespace

// The one list behind sending, checking that every answer is in, and comparing, so a setting added
// here is covered by all three. Its code must stay below kAnswered, as it indexes `answered`.
std::vector<ComPortClient::Setting> ComPortClient::Settings() const {
    return {
        {kSetBaudRate, BaudRate(baud)},
        {kSetDataSize, Bytes({kDataBits})},
        {kSetParity, Bytes({kParityNone})},
        {kSetStopSize, Bytes({kStopSize1})},
        {kSetControl, Bytes({Control::kFlowNone})},
    };
}

QByteArray ComPortClient::Start(quint32 speed) {
    baud = speed;
    // A fresh reader forgets a command cut off halfway by the last connection, and the cleared
    // answers below keep old replies from completing the new setup.
    telnet = TelnetReader();
    gate = TelnetFloodGate();
    state = Negotiating;
    why.clear();
    for (std::optional<QByteArray> &answer : answered)
        answer.reset();
    return options.Offer();
}

ComPortClient::Heard ComPortClient::Feed(const QByteArray &bytes, qint64 nowMs) {
    Heard heard;
    // The state is tested for each byte, so a refusal in mid-block leaves the rest unread; what
    // was gathered before it is still returned.
    for (qsizetype i = 0; i < bytes.size() && state != Refused; ++i) {
        const TelnetReader::Event event = telnet.Take(static_cast<unsigned char>(bytes.at(i)));
        if (event == TelnetReader::Data) {
            // Also decided byte by byte: data that follows the last awaited answer in the same
            // block is already kept.
            if (state == Ready)
                heard.data.append(char(telnet.DataByte()));
            continue;
        }
        if (event == TelnetReader::None)
            continue;
        // Only completed commands count towards the bound, whatever their kind; data bytes and
        // unfinished sequences have gone past above.
        if (!gate.Pass(nowMs)) {
            Refuse(QStringLiteral("the server sends Telnet commands without end (more than %1 "
                                  "in a second); connection dropped")
                       .arg(TelnetFloodGate::kMostPerSecond));
            break;
        }
        if (event == TelnetReader::Option)
            OnOption(telnet.Verb(), telnet.OptionCode(), heard);
        else if (event == TelnetReader::Subnegotiation)
            OnAnswer(telnet.Sub());
        // NOP, GA and the like: nothing for the display's line.
    }
    return heard;
}

void ComPortClient::OnOption(unsigned char verb, unsigned char option, Heard &heard) {
    // Every option gets its answer, in any state that Feed still reads in; only COM-PORT-OPTION
    // can move the state below.
    heard.answers += options.Hear(verb, option);
    if (option != kComPort || state == Ready)
        return;
    if (options.Ours(kComPort))
        SendSettings(heard);
    else if (options.OursRefused(kComPort))
        Refuse(QStringLiteral("the server does not set up the line (it refuses RFC 2217); is it "
                              "a plain Telnet port? For a raw one, use socket://"));
}

void ComPortClient::SendSettings(Heard &heard) {
    // OnOption comes here again for a COM-PORT-OPTION verb heard while answers are awaited; the
    // settings must not go out twice.
    if (state != Negotiating)
        return;
    state = SettingUp;
    // The modem lines (DTR, RTS) are not touched.
    for (const Setting &setting : Settings())
        heard.answers += ComPortCommand(setting.code, setting.value);
}

void ComPortClient::OnAnswer(const QByteArray &sub) {
    // The server's answers to the settings, its line and modem state
    // notifications and anything else: only the answers matter, while they
    // are awaited and after, when one says the line is no longer the display's.
    if ((state != SettingUp && state != Ready) || sub.size() < 2 ||
        static_cast<unsigned char>(sub.at(0)) != kComPort)
        return;
    // Code 101 gives 1, the speed. A line state notification, 106, gives 6 and is passed over, and
    // a code below the offset gives a negative number. The range check also keeps the index within
    // `answered`.
    const int code = static_cast<unsigned char>(sub.at(1)) - kServerOffset;
    if (code < kSetBaudRate || code > kSetControl)
        return;
    // A command with no value stores an empty array, which counts as an answer and differs from
    // each setting.
    answered[code] = sub.mid(2);
    const QStringList differ = Differing();
    if (state == Ready) {
        if (!differ.isEmpty())
            Refuse(QStringLiteral("the server changed the line to %1 after it was set up; "
                                  "connection dropped")
                       .arg(differ.join(QStringLiteral(", "))));
        return;
    }
    // Waits for every answer even if one already differs, so that the refusal can name all the
    // differences.
    for (const Setting &setting : Settings())
        if (!answered[setting.code])
            return;
    if (differ.isEmpty()) {
        state = Ready;
        return;
    }
    Refuse(QStringLiteral("the server keeps the line at %1, not the display's %2 baud, 8 data "
                          "bits, no parity, 1 stop bit, no flow control; connection closed")
               .arg(differ.join(QStringLiteral(", ")), QString::number(baud)));
}

QStringList ComPortClient::Differing() const {
    QStringList differ;
    for (const Setting &setting : Settings()) {
        // A setting not yet answered is no difference, so an empty list alone does not mean that
        // the line is set up.
        const std::optional<QByteArray> &said = answered[setting.code];
        if (said && *said != setting.value)
            differ << kept(setting.code, *said);
    }
    return differ;
}

// Records the outcome only: there is no connection here to close, so the caller has to look at
// Now() after Feed.
void ComPortClient::Refuse(const QString &reason) {
    state = Refused;
    why = reason;
}
