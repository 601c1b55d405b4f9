// TCommPortDriver: the serial-port component as the program uses it, a facade
// over one Line to the display: a serial device (SerialLine) or a serial
// device server's port (NetworkLine, from the network part). Opened
// exclusively, read on the GUI thread, written synchronously with a time limit.
//
// Receive handlers run on the GUI thread from the poll, and also from inside a
// send: SendString and SendByte take what arrives while they wait for their
// bytes to leave, so OnReceiveData (and whatever it calls) can run before a
// send returns.
#pragma once

#include "Line.h"
#include "Ports.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>

// The devices that COM1 and COM2 stand for: those the user named, or else the
// system's own (COM1/COM2 on Windows, /dev/ttyS0 and /dev/ttyS1 elsewhere).
// The command line fills it in; the window hands it to each link it makes.
class TPortDevices {
public:
    QString Device(TComPortNumber number) const;
    // As the user named it; empty for the system's own.
    QString Named(TComPortNumber number) const { return named.at(number); }
    // An empty name gives the port back its system's device.
    void Name(TComPortNumber number, const QString &device) { named.at(number) = device; }
    // "COM1 = /dev/ttyUSB0": the port and its device as the user named it,
    // with the real device in brackets where that is another name.
    QString Hint(TComPortNumber number) const;

private:
    std::array<QString, 2> named;
};
enum TComPortBaudRate { br9600 };
enum TComPortDataBits { db8BITS };
enum TComPortStopBits { sb1BITS };
enum TComPortParity { ptNONE };
enum TComPortHwHandshaking { hhNONE };
enum TComPortSwHandshaking { shNONE };

using TComPortReceiveDataEvent =
    std::function<void(QObject *Sender, const void *DataPtr, unsigned DataSize)>;
using TComPortLinkLostEvent = std::function<void(QObject *Sender)>;

class TCommPortDriver : public QObject {
    Q_OBJECT

public:
    // A closed instance with the defaults below, destroyed with its owner;
    // `devices` says which device each port number opens.
    explicit TCommPortDriver(QObject *owner, const TPortDevices &devices = {});
    ~TCommPortDriver() override;
    TCommPortDriver(const TCommPortDriver &) = delete;
    TCommPortDriver &operator=(const TCommPortDriver &) = delete;

    // Stored on the instance; they take effect when it opens.
    TComPortNumber ComPort = pnCOM1;
    TComPortBaudRate ComPortSpeed = br9600;
    TComPortDataBits ComPortDataBits = db8BITS;
    TComPortStopBits ComPortStopBits = sb1BITS;
    TComPortParity ComPortParity = ptNONE;
    TComPortHwHandshaking ComPortHwHandshaking = hhNONE;
    TComPortSwHandshaking ComPortSwHandshaking = shNONE;
    bool EnableDTROnOpen = false;
    unsigned ComPortInBufSize = 2048;  // largest block handed to OnReceiveData
    unsigned ComPortOutBufSize = 2048; // kept for its name: the system's queue buffers
    unsigned ComPortPollingDelay = 50; // ms between two receive polls
    unsigned OutputTimeout = 4000;     // ms a send may wait for its bytes to leave

    // Called on the GUI thread with what arrived, in blocks of at most
    // ComPortInBufSize bytes. Neither handler may throw: they are called from
    // Qt's event loop, so the window wraps what it binds to them in its
    // dispatcher, which reports an error and carries on.
    TComPortReceiveDataEvent OnReceiveData;
    // Called once when the line is lost: the operating system reports the
    // device gone, or the server goes away or takes nothing of a send in time;
    // the port has been closed by then.
    TComPortLinkLostEvent OnLinkLost;

    // Opens the device for exclusive reading and writing with the line
    // settings. On failure the instance stays closed; nothing is raised, and
    // LastError says why. A device named rfc2217://HOST:PORT or
    // socket://HOST:PORT is a serial device server's port: Open connects (and,
    // for rfc2217, sets the server's line up) and waits for the outcome as a
    // send waits for its bytes, at most OutputTimeout, in a local event loop:
    // the window paints meanwhile, and holds its own handlers back (OpenWaits).
    bool Open();
    // Whether Open waits for a peer with the event loop running (a device
    // server's port), so that the caller holds back what must not run meanwhile.
    bool OpenWaits() const;
    // Why the last Open failed, in one line that names the port and its device
    // and says what to do ("COM1 = /dev/ttyUSB0: no such device; ..."); empty
    // after an open that succeeded, until a server's port is lost: then why.
    QString LastError() const { return lastError; }
    // What the last Open that succeeded took over from another program that
    // its lock file named, though it had not the device ("COM1 = /dev/pts/2:
    // took over the lock file ..."), or a lock folder it could not write, to
    // be told in one line; usually empty.
    QString LastNotice() const { return lastNotice; }
    bool IsOpen() const;
    // Harmless on a closed instance.
    void Close();
    // Closes the port once its far end has what was sent, as far as the line
    // can tell, within OutputTimeout (a server's port: every byte acknowledged
    // and the connection closed in order, see NetworkLine::Finish); false, and
    // LastError says why, when it cannot tell that, or the line was lost
    // before. StopWaiting cuts the wait short. Closed either way.
    bool Finish();

    // Write in order and wait until every byte has been handed to the operating
    // system, at most OutputTimeout. What is not out by then is discarded.
    // Nothing is written on a closed instance.
    bool SendString(const QByteArray &bytes);
    void SendByte(unsigned char byte);
    // Waits until the system has put every byte sent so far on the line (a
    // local port's queue and its transmitter empty), at most `timeoutMs`;
    // what a local port still holds then is discarded; false when it has not
    // by then or the instance is closed. A server's port counts as drained
    // once the server's system has acknowledged the bytes (where the system
    // tells; elsewhere once the connection has taken them).
    bool Drain(int timeoutMs);
    // Asked while a send, a drain or Finish waits, every few milliseconds: once it
    // says true the wait ends, what is unsent is discarded and the call
    // returns false (a script that is asked to end lets the port go at once).
    // Unset, a wait lasts until the bytes are out or the time is up.
    StopAsked StopWaiting;

    // The line's settings as the fields above say: what Open opens it with.
    LineSettings Settings() const;

private:
    // A new line for the device `named`: by address a network line, else a
    // serial one; none, and *why says why, when the network part is missing.
    Line *MakeLine(const QString &named, QString *why);
    void Deliver(const QByteArray &bytes);
    bool SendData(const QByteArray &bytes);
    void LoseLink();
    const TPortDevices devices;
    // The open line; none while closed.
    Line *line = nullptr;
    QString lastError;
    QString lastNotice;
};
