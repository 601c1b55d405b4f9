#include "ComPortServer.h"

#include <algorithm>

namespace {
using namespace Telnet;
// The speeds a UART of this kind can be set to; others leave the speed as it is.
constexpr quint32 kSlowest = 50, kFastest = 4000000;
constexpr char kParities[] = {'N', 'O', 'E', 'M', 'S'}; // values 1 to 5

// The server's answer to a COM-PORT-OPTION command.
QByteArray answer(unsigned char command, const QByteArray &value) {
    return ComPortCommand(static_cast<unsigned char>(command + kServerOffset), value);
}

bool wantedFromClient(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
bool wantedOfServer(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead;
}
} // namespace

QByteArray ComPortServer::Start() {
    settings = LineSettings();
    telnet = TelnetReader();
    afterCr = false;
    flow = 1;
    inboundFlow = 14;
    breakState = 6;
    dtr = 8;
    rts = 11;
    std::fill(std::begin(ours), std::end(ours), Off);
    std::fill(std::begin(theirs), std::end(theirs), Off);
    QByteArray offer;
    for (const auto &[verb, option] : {std::pair{kDo, kComPort},
                                       {kWill, kBinary},
                                       {kDo, kBinary},
                                       {kWill, kSuppressGoAhead},
                                       {kDo, kSuppressGoAhead}}) {
        (verb == kWill ? ours : theirs)[option] = Asked;
        offer += Bytes({kIac, verb, option});
    }
    return offer;
}

QByteArray ComPortServer::Feed(const QByteArray &bytes,
                               const std::function<void(const QByteArray &)> &deliver) {
    QByteArray reply;
    QByteArray data;
    const auto flush = [&] {
        if (!data.isEmpty())
            deliver(data);
        data.clear();
    };
    for (const char raw : bytes) {
        const TelnetReader::Event event = telnet.Take(static_cast<unsigned char>(raw));
        if (event == TelnetReader::Data) {
            const unsigned char byte = telnet.DataByte();
            // Outside binary mode a bare CR comes as CR NUL (RFC 854).
            if (!(afterCr && byte == 0))
                data.append(char(byte));
            afterCr = byte == '\r' && theirs[kBinary] != On;
            continue;
        }
        if (event != TelnetReader::None)
            afterCr = false;
        if (event == TelnetReader::Option)
            OnOption(telnet.Verb(), telnet.OptionCode(), reply);
        else if (event == TelnetReader::Subnegotiation)
            OnCommand(telnet.Sub(), reply, flush);
        // NOP, GA, BREAK and the like: nothing for the display.
    }
    flush();
    return reply;
}

void ComPortServer::OnOption(unsigned char said, unsigned char option, QByteArray &reply) {
    // An answer to our own offer, or to a state already agreed, is not
    // answered again, so that no loop starts (RFC 854, RFC 1143).
    switch (said) {
    case kWill:
        if (!wantedFromClient(option)) {
            reply += Bytes({kIac, kDont, option});
        } else {
            if (theirs[option] == Off)
                reply += Bytes({kIac, kDo, option});
            theirs[option] = On;
        }
        break;
    case kWont:
        if (theirs[option] == On)
            reply += Bytes({kIac, kDont, option});
        theirs[option] = Off;
        break;
    case kDo:
        if (!wantedOfServer(option)) {
            reply += Bytes({kIac, kWont, option});
        } else {
            if (ours[option] == Off)
                reply += Bytes({kIac, kWill, option});
            ours[option] = On;
        }
        break;
    case kDont:
        if (ours[option] == On)
            reply += Bytes({kIac, kWont, option});
        ours[option] = Off;
        break;
    }
}

void ComPortServer::OnCommand(const QByteArray &command, QByteArray &reply,
                              const std::function<void()> &flush) {
    if (command.size() < 2 || static_cast<unsigned char>(command.at(0)) != kComPort)
        return;
    const auto code = static_cast<unsigned char>(command.at(1));
    const QByteArray value = command.mid(2);
    const int first = value.isEmpty() ? -1 : static_cast<unsigned char>(value.at(0));
    // Each setting is answered with what the line has after it: a value the
    // line cannot take, or 0 (a question), leaves it as it was.
    switch (code) {
    case kSignature:
        if (value.isEmpty())
            reply += answer(code, QByteArrayLiteral("lcdrx-sim"));
        break;
    case kSetBaudRate: {
        if (value.size() != 4)
            return;
        quint32 baud = 0;
        for (const char byte : value)
            baud = (baud << 8) | static_cast<unsigned char>(byte);
        if (baud >= kSlowest && baud <= kFastest && int(baud) != settings.Speed) {
            flush();
            settings.Speed = int(baud);
        }
        const auto now = quint32(settings.Speed);
        reply += answer(
            code,
            Bytes({static_cast<unsigned char>(now >> 24), static_cast<unsigned char>(now >> 16),
                   static_cast<unsigned char>(now >> 8), static_cast<unsigned char>(now)}));
        break;
    }
    case kSetDataSize:
        if (first >= 5 && first <= 8 && first != settings.DataBits) {
            flush();
            settings.DataBits = first;
        }
        reply += answer(code, Bytes({static_cast<unsigned char>(settings.DataBits)}));
        break;
    case kSetParity: {
        if (first >= 1 && first <= 5 && kParities[first - 1] != settings.Parity) {
            flush();
            settings.Parity = kParities[first - 1];
        }
        const auto at = std::find(std::begin(kParities), std::end(kParities), settings.Parity);
        reply += answer(code, Bytes({static_cast<unsigned char>(at - std::begin(kParities) + 1)}));
        break;
    }
    case kSetStopSize:
        // 1.5 stop bits (3) is for 5 data bits only, and not taken.
        if ((first == 1 || first == 2) && first != settings.StopBits) {
            flush();
            settings.StopBits = first;
        }
        reply += answer(code, Bytes({static_cast<unsigned char>(settings.StopBits)}));
        break;
    case kSetControl: {
        // The display neither uses flow control nor reads the modem lines:
        // each is kept only to be told back.
        unsigned char *held = nullptr;
        bool asking = false;
        if (first == 0 || (first >= 1 && first <= 3) || first == 17 || first == 19) {
            held = &flow;
            asking = first == 0;
        } else if (first >= 4 && first <= 6) {
            held = &breakState;
            asking = first == 4;
        } else if (first >= 7 && first <= 9) {
            held = &dtr;
            asking = first == 7;
        } else if (first >= 10 && first <= 12) {
            held = &rts;
            asking = first == 10;
        } else if ((first >= 13 && first <= 16) || first == 18) {
            held = &inboundFlow;
            asking = first == 13;
        }
        if (!held)
            return;
        if (!asking)
            *held = static_cast<unsigned char>(first);
        reply += answer(code, Bytes({*held}));
        break;
    }
    case kSetLineStateMask:
    case kSetModemStateMask:
    case kPurgeData:
        // No state is ever notified, and nothing waits to be purged: the
        // request is granted as asked.
        if (first >= 0)
            reply += answer(code, value.left(1));
        break;
    default:
        // NOTIFY-*, FLOWCONTROL-SUSPEND and -RESUME: the server sends the
        // client nothing to hold back.
        break;
    }
}
