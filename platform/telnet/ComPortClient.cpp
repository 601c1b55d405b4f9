#include "ComPortClient.h"

#include <QStringList>

using namespace Telnet;

namespace {
constexpr unsigned char kDataBits = 8;

// What an answer says the server keeps, as a user reads it.
QString kept(unsigned char code, const QByteArray &value) {
    const int first = value.size() == 1 ? static_cast<unsigned char>(value.at(0)) : -1;
    switch (code) {
    case kSetBaudRate: {
        if (value.size() != 4)
            return QStringLiteral("a speed it does not say");
        quint32 baud = 0;
        for (const char byte : value)
            baud = (baud << 8) | static_cast<unsigned char>(byte);
        return QStringLiteral("%1 baud").arg(baud);
    }
    case kSetDataSize:
        return first < 0 ? QStringLiteral("data bits it does not say")
                         : QStringLiteral("%1 data bits").arg(first);
    case kSetParity:
        switch (first) {
        case kParityNone:
            return QStringLiteral("no parity");
        case kParityOdd:
            return QStringLiteral("odd parity");
        case kParityEven:
            return QStringLiteral("even parity");
        case kParityMark:
            return QStringLiteral("mark parity");
        case kParitySpace:
            return QStringLiteral("space parity");
        }
        return QStringLiteral("parity it does not say (%1)").arg(first);
    case kSetStopSize:
        switch (first) {
        case kStopSize1:
            return QStringLiteral("1 stop bit");
        case kStopSize2:
            return QStringLiteral("2 stop bits");
        case kStopSize15:
            return QStringLiteral("1.5 stop bits");
        }
        return QStringLiteral("stop bits it does not say (%1)").arg(first);
    case kSetControl:
        switch (first) {
        case Control::kFlowNone:
            return QStringLiteral("no flow control");
        case Control::kFlowXonXoff:
            return QStringLiteral("XON/XOFF flow control");
        case Control::kFlowHardware:
            return QStringLiteral("hardware flow control");
        case Control::kFlowDcd:
            return QStringLiteral("DCD flow control");
        case Control::kFlowDsr:
            return QStringLiteral("DSR flow control");
        }
        return QStringLiteral("flow control it does not say (%1)").arg(first);
    }
    return {};
}
} // namespace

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
    telnet = TelnetReader();
    gate = TelnetFloodGate();
    state = Negotiating;
    why.clear();
    for (QByteArray &answer : answered)
        answer.clear();
    return options.Offer();
}

ComPortClient::Heard ComPortClient::Feed(const QByteArray &bytes, qint64 nowMs) {
    Heard heard;
    for (qsizetype i = 0; i < bytes.size() && state != Refused; ++i) {
        const TelnetReader::Event event = telnet.Take(static_cast<unsigned char>(bytes.at(i)));
        if (event == TelnetReader::Data) {
            if (state == Ready)
                heard.data.append(char(telnet.DataByte()));
            continue;
        }
        if (event == TelnetReader::None)
            continue;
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
    if (state != Negotiating)
        return;
    state = SettingUp;
    // The modem lines (DTR, RTS) are not touched.
    for (const Setting &setting : Settings())
        heard.answers += ComPortCommand(setting.code, setting.value);
}

void ComPortClient::OnAnswer(const QByteArray &sub) {
    // The server's answers to the settings, its line and modem state
    // notifications and anything else: only the answers matter, and only
    // while they are awaited.
    if (state != SettingUp || sub.size() < 2 || static_cast<unsigned char>(sub.at(0)) != kComPort)
        return;
    const int code = static_cast<unsigned char>(sub.at(1)) - kServerOffset;
    if (code < kSetBaudRate || code > kSetControl)
        return;
    answered[code] = sub.mid(2);
    if (answered[code].isEmpty())
        answered[code] = QByteArray(1, '\0');
    CheckAnswers();
}

void ComPortClient::CheckAnswers() {
    QStringList differ;
    for (const Setting &setting : Settings()) {
        const QByteArray &said = answered[setting.code];
        if (said.isEmpty())
            return;
        if (said != setting.value)
            differ << kept(setting.code, said);
    }
    if (differ.isEmpty()) {
        state = Ready;
        return;
    }
    Refuse(QStringLiteral("the server keeps the line at %1, not the display's %2 baud, 8 data "
                          "bits, no parity, 1 stop bit, no flow control; connection closed")
               .arg(differ.join(QStringLiteral(", ")), QString::number(baud)));
}

void ComPortClient::Refuse(const QString &reason) {
    state = Refused;
    why = reason;
}
