#include "Telnet.h"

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
        if (byte == char(kIac))
            out.append(byte);
    }
    return out;
}

QByteArray Telnet::ComPortCommand(unsigned char code, const QByteArray &value) {
    return Bytes({kIac, kSb, kComPort, code}) + DoubledIac(value) + Bytes({kIac, kSe});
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
    if (byte >= kWill) {
        verb = byte;
        state = InOption;
        return None;
    }
    state = InData;
    return Command;
}
