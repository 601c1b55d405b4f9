// Telnet (RFC 854) with the COM Port Control Option (RFC 2217), for both ends
// of a serial device server's port: the program's network line and the
// virtual display's RFC 2217 server. Its layer taken off a byte stream a byte
// at a time, and the sequences each end writes.
#pragma once

#include <QByteArray>

#include <initializer_list>

namespace Telnet {
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION commands from the client; the server answers each with it + 100.
constexpr unsigned char kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3,
                        kSetStopSize = 4, kSetControl = 5, kSetLineStateMask = 10,
                        kSetModemStateMask = 11, kPurgeData = 12, kServerOffset = 100;

QByteArray Bytes(std::initializer_list<unsigned char> bytes);
// Data as it goes over Telnet: each IAC doubled.
QByteArray DoubledIac(const QByteArray &bytes);
// IAC SB COM-PORT-OPTION CODE VALUE IAC SE, the value's IACs doubled.
QByteArray ComPortCommand(unsigned char code, const QByteArray &value);
} // namespace Telnet

class TelnetReader {
public:
    enum Event {
        None,           // the byte is part of something not yet complete
        Data,           // DataByte() is a byte of the stream (IAC IAC gives one 0xFF)
        Option,         // Verb() (WILL, WONT, DO, DONT) and OptionCode()
        Subnegotiation, // Sub(): what stood between IAC SB and IAC SE, IAC IAC as one
        Command,        // another command (NOP, GA, BREAK ...): nothing for the stream
    };

    // Takes the next byte and says what it completes.
    Event Take(unsigned char byte);
    unsigned char DataByte() const { return data; }
    unsigned char Verb() const { return verb; }
    unsigned char OptionCode() const { return option; }
    const QByteArray &Sub() const { return sub; }

private:
    enum State { InData, AfterIac, InOption, InSub, AfterIacInSub };
    // A subnegotiation longer than this is none of ours; the rest is dropped.
    static constexpr int kLongestSubnegotiation = 64;

    Event AfterIacTake(unsigned char byte);

    State state = InData;
    unsigned char data = 0;
    unsigned char verb = 0;
    unsigned char option = 0;
    QByteArray sub;
};
