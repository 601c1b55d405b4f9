// Line: the one way to the display under TCommPortDriver, whatever carries it:
// a serial device (SerialLine) or a serial device server's port on the network
// (NetworkLine, in the program's network part). Opened once, written with a
// deadline, read as bytes arrive, lost at most once.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QDeadlineTimer;
class QIODevice;

// How a line is set up as it opens. The defaults are the display's: 9600
// baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR inactive.
struct LineSettings {
    enum Parity { NoParity, OddParity, EvenParity };
    enum Flow { NoFlow, HardwareFlow, SoftwareFlow };
    quint32 baudRate = 9600;
    int dataBits = 8;
    Parity parity = NoParity;
    int stopBits = 1;
    Flow flow = NoFlow;
    bool dtrOnOpen = false;
    // Largest block handed to OnReceived at a time.
    unsigned blockSize = 2048;
    // From the first byte that arrives to its delivery, where a line polls.
    unsigned pollingDelayMs = 50;
};

// Asked while a send or a drain waits, every few milliseconds: once it says
// true the wait ends, what is unsent is discarded and the call returns false.
// Empty, a wait lasts until the bytes are out or the time is up.
using StopAsked = std::function<bool()>;

class Line : public QObject {
public:
    explicit Line(QObject *owner = nullptr);
    ~Line() override;

    // Opens `device`, named as the user gave it, for this program alone with
    // `settings`, within timeoutMs. On failure the line stays closed and
    // Error() says why. A line that has to wait for a peer waits in a local
    // event loop, user input and all: the window paints meanwhile, and it is
    // for the caller to hold back what must not run before the outcome.
    virtual bool Open(const QString &device, const LineSettings &settings, int timeoutMs) = 0;
    virtual bool IsOpen() const = 0;
    // Ends the line and lets the device go; no handler is called after it.
    // Harmless when closed. It may first wait a bounded while: a serial line
    // until what the system still holds is on the wire (at most the open's
    // timeoutMs; the rest is discarded) before it puts the device's settings
    // back, a network line for the server's last words (at most half a second).
    virtual void Close() = 0;
    // Writes in order and waits until every byte has been handed to the
    // system, at most timeoutMs; what is not out by then is discarded, never
    // sent later. Bytes that arrive meanwhile are handed to OnReceived from
    // inside the wait. Nothing is written when the line is not open. `stop`
    // may end the wait early.
    virtual bool Send(const QByteArray &bytes, int timeoutMs, const StopAsked &stop = {}) = 0;
    // Waits until the system has put every byte sent so far on its way (a
    // serial line: on the wire, the transmitter empty as far as the driver
    // tells; a network line: until the server's system has acknowledged them), at
    // most timeoutMs; false when it has not by then or the line is closed.
    // The default, for a line that holds nothing back once the system has
    // the bytes, says whether it is open. `stop` may end the wait early.
    virtual bool Drain(int timeoutMs, const StopAsked &stop = {}) {
        Q_UNUSED(timeoutMs);
        Q_UNUSED(stop);
        return IsOpen();
    }
    // Ends the line once the far end has what was sent, as far as the line
    // can tell, within timeoutMs, and closes it either way: false, with Error()
    // saying why where the line knows, when it cannot tell that all arrived.
    // A device's line has drained by then, and just closes.
    virtual bool Finish(int timeoutMs, const StopAsked &stop = {}) {
        Q_UNUSED(timeoutMs);
        Q_UNUSED(stop);
        Close();
        return true;
    }
    // Why the last Open or Finish failed: one clause and its remedy, without
    // the port in front ("no such device; plug the adapter in, ...").
    QString Error() const { return error; }
    // What the last Open that succeeded has to tell, in one clause without
    // the port in front (a lock file of another program taken over); usually
    // empty.
    QString Notice() const { return notice; }

    // What the display sent, as it arrives: from the event loop, or from
    // inside a send.
    std::function<void(const QByteArray &bytes)> OnReceived;
    // Once, when the device goes away (it hangs up, or reading or writing it
    // fails as an unplugged device does) or the server does, or when a network
    // line can no longer carry the display's bytes (a send or a drain that the
    // server does not take in time, Telnet commands without end, a line that
    // the server changes; a serial line's send then fails, and the line
    // stays); the line is closed by then. From the event loop, never from
    // inside Send.
    // `why` is the reason where the line has one to tell (a server's), else empty.
    std::function<void(const QString &why)> OnLost;

protected:
    QString error;
    QString notice;
};

// How every line sends: writes `bytes` to `device` and waits until the device
// has handed all of them to the system or `deadline` passes. After each wait
// `carryOn(wrote)` says whether to go on (`wrote`: the wait saw bytes leave);
// it may take what has arrived meanwhile. False when not all went out: the
// caller then discards the rest in its device's own way. The device may be
// destroyed during a wait; that, too, ends the send with false. With `stop`
// the waits are short and it is asked between them: true ends the send.
bool WriteWithin(QIODevice &device, const QByteArray &bytes, const QDeadlineTimer &deadline,
                 const std::function<bool(bool wrote)> &carryOn, const StopAsked &stop = {});
