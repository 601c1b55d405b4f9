// Telnet's layer (RFC 854) taken off a byte stream, a byte at a time, for
// both ends of a serial device server's port: the program's network line and
// the virtual display's RFC 2217 server.
#pragma once

#include <QByteArray>

class TelnetReader {
public:
    static constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                                   kSb = 250, kSe = 240;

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
