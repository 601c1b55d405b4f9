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
                        kSetStopSize = 4, kSetControl = 5, kNotifyLineState = 6,
                        kNotifyModemState = 7, kFlowControlSuspend = 8, kFlowControlResume = 9,
                        kSetLineStateMask = 10, kSetModemStateMask = 11, kPurgeData = 12,
                        kServerOffset = 100;

// SET-PARITY's values; 0 asks for the one in use.
constexpr unsigned char kParityAsk = 0, kParityNone = 1, kParityOdd = 2, kParityEven = 3,
                        kParityMark = 4, kParitySpace = 5;
// SET-STOPSIZE's values; 0 asks.
constexpr unsigned char kStopSizeAsk = 0, kStopSize1 = 1, kStopSize2 = 2, kStopSize15 = 3;

// SET-CONTROL's values, in groups: each group's first one asks for its state.
namespace Control {
constexpr unsigned char kFlowAsk = 0, kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3,
                        kFlowDcd = 17, kFlowDsr = 19;
constexpr unsigned char kBreakAsk = 4, kBreakOn = 5, kBreakOff = 6;
constexpr unsigned char kDtrAsk = 7, kDtrOn = 8, kDtrOff = 9;
constexpr unsigned char kRtsAsk = 10, kRtsOn = 11, kRtsOff = 12;
constexpr unsigned char kInboundFlowAsk = 13, kInboundFlowNone = 14, kInboundFlowXonXoff = 15,
                        kInboundFlowHardware = 16, kInboundFlowDtr = 18;
} // namespace Control

QByteArray Bytes(std::initializer_list<unsigned char> bytes);
// Data as it goes over Telnet: each IAC doubled.
QByteArray DoubledIac(const QByteArray &bytes);
// IAC SB COM-PORT-OPTION CODE VALUE IAC SE, the value's IACs doubled.
QByteArray ComPortCommand(unsigned char code, const QByteArray &value);
// A speed as SET-BAUDRATE carries it: four bytes, the most significant first.
QByteArray BaudRate(quint32 baud);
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

// The options of one end of a device server's port, agreed by the Q method
// of RFC 1143: a request is answered only when it changes the option's state,
// so that no two ends can loop and no peer can make us answer the same thing
// twice. A refusal counts as a change once: the same request after it is not
// answered again. Both ends want BINARY and SUPPRESS-GO-AHEAD both ways; the
// client offers COM-PORT-OPTION (WILL), the server asks for it (DO).
class TelnetOptions {
public:
    enum End { Client, Server };
    explicit TelnetOptions(End end);

    // What this end says first, each request marked as asked: COM-PORT-OPTION,
    // then BINARY and SUPPRESS-GO-AHEAD, each WILL then DO.
    QByteArray Offer();
    // The peer's WILL, WONT, DO or DONT: what to answer (often nothing).
    QByteArray Hear(unsigned char verb, unsigned char option);

    // In effect on our side (we WILL), or on the peer's (it WILLs).
    bool Ours(unsigned char option) const { return ours[option] == Yes; }
    bool Theirs(unsigned char option) const { return theirs[option] == Yes; }
    // Whether our request for the option was answered with a refusal.
    bool OursRefused(unsigned char option) const { return oursRefused[option]; }

private:
    enum State : unsigned char { No, WantYes, Yes };

    // One side of one option: `want` whether we agree to it being on; the
    // verbs that turn it on and off (`yes`, `no`) as we answer them.
    static QByteArray HearOn(State &state, bool &refused, bool want, unsigned char yes,
                             unsigned char no, unsigned char option);
    static QByteArray HearOff(State &state, bool &refused, unsigned char no, unsigned char option);
    bool WantOurs(unsigned char option) const;
    bool WantTheirs(unsigned char option) const;

    End end;
    State ours[256] = {};   // WILL / WONT
    State theirs[256] = {}; // the peer's, DO / DONT
    // A refusal was said (by us, or to our request) in the state No; the same
    // request is not answered again.
    bool oursRefused[256] = {};
    bool theirsRefused[256] = {};
};

// How many Telnet commands a peer may send in one second. No device server or
// client of one sends more than a handful after the start; a peer that sends
// thousands is flooding, whatever it asks.
class TelnetFloodGate {
public:
    static constexpr int kMostPerSecond = 1000;
    // Counts one command at `nowMs` (any monotonic clock); false once the peer
    // has sent more than kMostPerSecond within one second.
    bool Pass(qint64 nowMs);

private:
    qint64 windowStart = 0;
    int inWindow = 0;
    bool started = false;
};

// What one end has to say back to its peer (option answers, settings'
// answers, a signature), held until the connection has taken everything
// before it, and never more than a small fixed amount: a peer that asks
// without reading the answers is flooding.
class QIODevice;
class TelnetAnswers {
public:
    static constexpr int kMostHeld = 4096;
    // Writes `answer` now when nothing waits to leave, or holds it; false
    // (and nothing held) once more than kMostHeld bytes would wait.
    bool Say(QIODevice *to, const QByteArray &answer);
    // Hands what is held to the connection once it has taken all before it:
    // call on its bytesWritten.
    void Flush(QIODevice *to);
    void Clear() { held.clear(); }
    qsizetype Held() const { return held.size(); }

private:
    QByteArray held;
};
