#include "ComPortServer.h"

#include <algorithm>

namespace {
using namespace Telnet;
using namespace Telnet::Control;
// The speeds a UART of this kind can be set to; others leave the speed as it is.
constexpr quint32 kSlowest = 50, kFastest = 4000000;
// By SET-PARITY's values, kParityNone (1) to kParitySpace (5).
constexpr char kParities[] = {'N', 'O', 'E', 'M', 'S'};

// The server's answer to a COM-PORT-OPTION command.
QByteArray answer(unsigned char command, const QByteArray &value) {
    return ComPortCommand(static_cast<unsigned char>(command + kServerOffset), value);
}
} // namespace

QByteArray ComPortServer::Start() {
    settings = LineSettings();
    telnet = TelnetReader();
    gate = TelnetFloodGate();
    refusal.clear();
    afterCr = false;
    flow = kFlowNone;
    inboundFlow = kInboundFlowNone;
    breakState = kBreakOff;
    dtr = kDtrOn;
    rts = kRtsOn;
    return options.Offer();
}

QByteArray ComPortServer::Feed(const QByteArray &bytes,
                               const std::function<void(const QByteArray &)> &deliver,
                               qint64 nowMs) {
    QByteArray reply;
    QByteArray data;
    const auto flush = [&] {
        if (!data.isEmpty())
            deliver(data);
        data.clear();
    };
    for (qsizetype i = 0; i < bytes.size() && refusal.isEmpty(); ++i) {
        const TelnetReader::Event event = telnet.Take(static_cast<unsigned char>(bytes.at(i)));
        if (event == TelnetReader::Data) {
            const unsigned char byte = telnet.DataByte();
            // Outside binary mode a bare CR comes as CR NUL (RFC 854).
            if (!(afterCr && byte == 0))
                data.append(char(byte));
            afterCr = byte == '\r' && !options.Theirs(kBinary);
            continue;
        }
        if (event == TelnetReader::None)
            continue;
        afterCr = false;
        if (!gate.Pass(nowMs)) {
            refusal = QStringLiteral("it sends Telnet commands without end (more than %1 in a "
                                     "second)")
                          .arg(TelnetFloodGate::kMostPerSecond);
            break;
        }
        if (event == TelnetReader::Option)
            reply += options.Hear(telnet.Verb(), telnet.OptionCode());
        else if (event == TelnetReader::Subnegotiation)
            reply += OnCommand(telnet.Sub(), flush);
        // NOP, GA, BREAK and the like: nothing for the display.
    }
    flush();
    return reply;
}

QByteArray ComPortServer::OnCommand(const QByteArray &command, const std::function<void()> &flush) {
    if (command.size() < 2 || static_cast<unsigned char>(command.at(0)) != kComPort)
        return {};
    const auto code = static_cast<unsigned char>(command.at(1));
    const QByteArray value = command.mid(2);
    switch (code) {
    case kSignature:
        // Text with it is the client's own signature, for us to take; none asks for ours.
        return value.isEmpty() ? answer(code, QByteArrayLiteral("lcdrx-sim")) : QByteArray();
    case kSetBaudRate:
    case kSetDataSize:
    case kSetParity:
    case kSetStopSize:
        return OnLineSetting(code, value, flush);
    case kSetControl:
        return value.isEmpty() ? QByteArray() : OnControl(static_cast<unsigned char>(value.at(0)));
    case kSetLineStateMask:
    case kSetModemStateMask:
    case kPurgeData:
        // No state is ever notified, and nothing waits to be purged: the
        // request is granted as asked.
        return value.isEmpty() ? QByteArray() : answer(code, value.left(1));
    default:
        // NOTIFY-*, FLOWCONTROL-SUSPEND and -RESUME: the server sends the
        // client nothing to hold back.
        return {};
    }
}

QByteArray ComPortServer::OnLineSetting(unsigned char code, const QByteArray &value,
                                        const std::function<void()> &flush) {
    // Each setting is answered with what the line has after it: a value the
    // line cannot take, or 0 (a question), leaves it as it was.
    LineSettings asked = settings;
    const int first = value.isEmpty() ? -1 : static_cast<unsigned char>(value.at(0));
    switch (code) {
    case kSetBaudRate: {
        if (value.size() != 4)
            return {};
        quint32 baud = 0;
        for (const char byte : value)
            baud = (baud << 8) | static_cast<unsigned char>(byte);
        if (baud >= kSlowest && baud <= kFastest)
            asked.Speed = int(baud);
        break;
    }
    case kSetDataSize:
        if (first >= 5 && first <= 8)
            asked.DataBits = first;
        break;
    case kSetParity:
        if (first >= kParityNone && first <= kParitySpace)
            asked.Parity = kParities[first - kParityNone];
        break;
    case kSetStopSize:
        // 1.5 stop bits is for 5 data bits only, and not taken.
        if (first == kStopSize1 || first == kStopSize2)
            asked.StopBits = first;
        break;
    }
    if (asked.Text() != settings.Text()) {
        flush();
        settings = asked;
    }
    switch (code) {
    case kSetBaudRate:
        return answer(code, BaudRate(quint32(settings.Speed)));
    case kSetDataSize:
        return answer(code, Bytes({static_cast<unsigned char>(settings.DataBits)}));
    case kSetParity: {
        const auto at = std::find(std::begin(kParities), std::end(kParities), settings.Parity);
        return answer(
            code, Bytes({static_cast<unsigned char>(at - std::begin(kParities) + kParityNone)}));
    }
    default:
        return answer(code, Bytes({static_cast<unsigned char>(settings.StopBits)}));
    }
}

QByteArray ComPortServer::OnControl(unsigned char value) {
    // The display neither uses flow control nor reads the modem lines: each
    // is kept only to be told back.
    unsigned char *held = nullptr;
    unsigned char ask = 0;
    if (value <= kFlowHardware || value == kFlowDcd || value == kFlowDsr) {
        held = &flow;
        ask = kFlowAsk;
    } else if (value >= kBreakAsk && value <= kBreakOff) {
        held = &breakState;
        ask = kBreakAsk;
    } else if (value >= kDtrAsk && value <= kDtrOff) {
        held = &dtr;
        ask = kDtrAsk;
    } else if (value >= kRtsAsk && value <= kRtsOff) {
        held = &rts;
        ask = kRtsAsk;
    } else if ((value >= kInboundFlowAsk && value <= kInboundFlowHardware) ||
               value == kInboundFlowDtr) {
        held = &inboundFlow;
        ask = kInboundFlowAsk;
    }
    if (!held)
        return {};
    if (value != ask)
        *held = value;
    return answer(kSetControl, Bytes({*held}));
}
