/*
 * Splits a Telnet stream into data and commands, negotiates options and limits what a peer can
 * cause. TelnetReader takes one byte at a time and keeps its place between calls, so a command may
 * be split across reads; the verb and option it finds are what TelnetOptions::Hear answers.
 * TelnetFloodGate counts commands, and TelnetAnswers holds replies while the device is still
 * sending.
 */
#include "Telnet.h"

#include <QIODevice>

#include <algorithm>
#include <iterator>

using namespace Telnet;

QByteArray Telnet::Bytes(std::initializer_list<unsigned char> bytes) {
    QByteArray out;
    for (const unsigned char byte : bytes)
        out.append(char(byte));
    return out;
}

QByteArray Telnet::DoubledIac(const QByteArray &bytes) {
    QByteArray out;
    out.reserve(bytes.size() + bytes.count(char(kIac)));
    for (const char byte : bytes) {
        out.append(byte);
        // IAC starts a command, so as a value byte it is sent twice: 01 FF becomes 01 FF FF.
        if (byte == char(kIac))
            out.append(byte);
    }
    return out;
}

QByteArray Telnet::ComPortCommand(unsigned char code, const QByteArray &value) {
    // Only the value is doubled; the IAC bytes that frame it must stay single to be read as
    // commands.
    return Bytes({kIac, kSb, kComPort, code}) + DoubledIac(value) + Bytes({kIac, kSe});
}

QByteArray Telnet::BaudRate(quint32 baud) {
    return Bytes({static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
                  static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)});
}

TelnetReader::Event TelnetReader::Take(unsigned char byte) {
    switch (state) {
    case InData:
        if (byte == kIac) {
            state = AfterIac;
            return None;
        }
        data = byte;
        return Data;
    case AfterIac:
        return AfterIacTake(byte);
    case InOption:
        state = InData;
        option = byte;
        return Option;
    case InSub:
        // Bytes beyond the longest length are dropped, but the state moves on, so the end is still
        // found and the shortened content reported.
        if (byte == kIac)
            state = AfterIacInSub;
        else if (sub.size() < kLongestSubnegotiation)
            sub.append(char(byte));
        return None;
    case AfterIacInSub:
        if (byte == kIac) {
            if (sub.size() < kLongestSubnegotiation)
                sub.append(char(byte));
            state = InSub;
            return None;
        }
        // SE ends it; anything else ends it too, and is a command of its own,
        // which can complete nothing by itself (IAC IAC was taken above).
        state = InData;
        // Called for the state it leaves: after IAC DO the reader waits for the option, which the
        // next byte completes.
        if (byte != kSe)
            AfterIacTake(byte);
        return Subnegotiation;
    }
    return None;
}

TelnetReader::Event TelnetReader::AfterIacTake(unsigned char byte) {
    if (byte == kIac) {
        state = InData;
        data = byte;
        return Data;
    }
    if (byte == kSb) {
        sub.clear();
        state = InSub;
        return None;
    }
    // WILL, WONT, DO and DONT are the highest codes below IAC, which was handled above, so one
    // comparison finds all four.
    if (byte >= kWill) {
        verb = byte;
        state = InOption;
        return None;
    }
    state = InData;
    return Command;
}

TelnetOptions::TelnetOptions(End whose) : end(whose) {}

bool TelnetOptions::WantOurs(unsigned char option) const {
    return option == kBinary || option == kSuppressGoAhead || (option == kComPort && end == Client);
}

bool TelnetOptions::WantTheirs(unsigned char option) const {
    // The COM port option is the client's to offer, not the server's.
    return option == kBinary || option == kSuppressGoAhead || (option == kComPort && end == Server);
}

QByteArray TelnetOptions::Offer() {
    std::fill(std::begin(ours), std::end(ours), No);
    std::fill(std::begin(theirs), std::end(theirs), No);
    std::fill(std::begin(oursRefused), std::end(oursRefused), false);
    std::fill(std::begin(theirsRefused), std::end(theirsRefused), false);
    QByteArray offer;
    // WantYes is what later lets HearOn take the peer's agreement as an answer and not reply to
    // it.
    const auto ask = [&](unsigned char verb, unsigned char option) {
        (verb == kWill ? ours : theirs)[option] = WantYes;
        offer += Bytes({kIac, verb, option});
    };
    ask(end == Client ? kWill : kDo, kComPort);
    for (const unsigned char option : {kBinary, kSuppressGoAhead}) {
        ask(kWill, option);
        ask(kDo, option);
    }
    return offer;
}

QByteArray TelnetOptions::Hear(unsigned char verb, unsigned char option) {
    // DO and DONT are about options on this end, WILL and WONT about those on the peer's, so each
    // pair works on its own arrays.
    switch (verb) {
    case kDo:
        return HearOn(ours[option], oursRefused[option], WantOurs(option), kWill, kWont, option);
    case kDont:
        return HearOff(ours[option], oursRefused[option], kWont, option);
    case kWill:
        return HearOn(theirs[option], theirsRefused[option], WantTheirs(option), kDo, kDont,
                      option);
    case kWont:
        return HearOff(theirs[option], theirsRefused[option], kDont, option);
    }
    return {};
}

QByteArray TelnetOptions::HearOn(State &state, bool &refused, bool want, unsigned char yes,
                                 unsigned char no, unsigned char option) {
    switch (state) {
    case No:
        if (want) {
            state = Yes;
            refused = false;
            return Bytes({kIac, yes, option});
        }
        // An unwanted option is refused once; repeated requests get silence.
        if (refused)
            return {};
        refused = true;
        return Bytes({kIac, no, option});
    case WantYes:
        // The answer to our own request.
        state = Yes;
        return {};
    // Already on: confirming it again could set two ends answering each other without end.
    case Yes:
        return {};
    }
    return {};
}

QByteArray TelnetOptions::HearOff(State &state, bool &refused, unsigned char no,
                                  unsigned char option) {
    switch (state) {
    case No:
        return {};
    case WantYes:
        // Our request refused.
        state = No;
        refused = true;
        return {};
    case Yes:
        state = No;
        return Bytes({kIac, no, option});
    }
    return {};
}

bool TelnetFloodGate::Pass(qint64 nowMs) {
    // The window is fixed, not sliding: begun at 5000, it still counts 5999, and 6000 opens a new
    // one. A clock that steps back opens a new one too.
    if (!started || nowMs - windowStart >= 1000 || nowMs < windowStart) {
        started = true;
        windowStart = nowMs;
        inWindow = 0;
    }
    return ++inWindow <= kMostPerSecond;
}

bool TelnetAnswers::Say(QIODevice *to, const QByteArray &answer) {
    if (answer.isEmpty())
        return true;
    // Written directly only when nothing is held, or a new answer would overtake older ones.
    if (held.isEmpty() && to && to->bytesToWrite() == 0) {
        to->write(answer);
        return true;
    }
    // Over the limit, the held answers and the new one are all dropped, and false tells the caller
    // so.
    if (held.size() + answer.size() > kMostHeld) {
        held.clear();
        return false;
    }
    held += answer;
    return true;
}

void TelnetAnswers::Flush(QIODevice *to) {
    // Waits for the device's queue to empty, then sends everything held in one write, in order.
    if (held.isEmpty() || !to || to->bytesToWrite() > 0)
        return;
    to->write(held);
    held.clear();
}
