// NetworkLine: a display's line through a serial device server on the
// network, run on the GUI thread without ever blocking it while it connects.
//
//   socket://HOST:PORT   raw TCP; the server's side sets the line up.
//   rfc2217://HOST:PORT  Telnet with the COM Port Control Option: on connect
//                        the line is set to 9600 baud, 8 data bits, no parity,
//                        1 stop bit, no flow control; the modem lines are left
//                        alone. The Telnet layer is handled both ways.
//
// The reasons it gives are short English phrases without the port in front
// ("connection refused; ..."), for the caller to put behind "COM1 = URL: ".
//
// Its signals are its own face, for whoever drives it from the event loop;
// as a Line it hands what arrives and its loss to the Line's handlers too.
#pragma once

#include "ComPortClient.h"
#include "Line.h"
#include "NetworkAddress.h"
#include "Telnet.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTcpSocket;

class NetworkLine : public Line {
    Q_OBJECT

public:
    // How long a connection may take, the line's set-up included: as long as
    // a send may wait on a stuck line.
    static constexpr int kConnectTimeoutMs = 4000;
    // A raw port is taken as open once the server has kept the connection
    // this long: a server that takes a connection and closes it at once (its
    // port has a client already) is told apart from one that goes away later.
    static constexpr int kRawSettleMs = 250;

    explicit NetworkLine(QObject *owner = nullptr);
    ~NetworkLine() override;
    NetworkLine(const NetworkLine &) = delete;
    NetworkLine &operator=(const NetworkLine &) = delete;

    // Starts to connect and returns at once. Exactly one of Opened and Failed
    // follows from the event loop, within timeoutMs; never from inside Open.
    // A line that is open or connecting is closed first.
    void Open(const NetworkAddress &address, int timeoutMs = kConnectTimeoutMs);
    // The same for the address `url` (rfc2217://HOST:PORT, socket://HOST:PORT),
    // waiting for the outcome in a local event loop, as a Line opens.
    // For rfc2217, the server's line is set up with `settings`' speed.
    bool Open(const QString &url, const LineSettings &settings, int timeoutMs) override;
    // Connected and, for rfc2217, the line set up; false again once closed or
    // lost.
    bool IsOpen() const override { return state == Ready; }
    bool IsConnecting() const { return state == Connecting || state == SettingUp; }
    // Ends the connection or the attempt at once; no signal follows. Bytes
    // that a send handed over are still delivered. Harmless when closed.
    void Close() override;

    // Writes in order and waits until every byte has been handed to the
    // operating system, at most timeoutMs. Bytes that arrive meanwhile are
    // delivered (Received) from inside the wait. When not all are out by
    // then the connection is dropped so that nothing of them goes out later,
    // false comes back and Lost follows; when `stop` ends the wait, it is
    // dropped at once and nothing follows. Nothing is written when not open.
    bool Send(const QByteArray &bytes, int timeoutMs, const StopAsked &stop = {}) override;
    // Waits until the server's system has acknowledged every byte sent (where
    // the system tells), at most timeoutMs. Bytes that arrive meanwhile are
    // delivered. When not all are by then the connection is dropped, false
    // comes back and Lost follows; when `stop` ends the wait, it is dropped
    // and nothing follows.
    bool Drain(int timeoutMs, const StopAsked &stop = {}) override;
    // Drains, ends the output and waits for the server's answer, within
    // timeoutMs in all: true once it closes in order after that (a server's
    // system resets a connection whose bytes its program left unread) or
    // says nothing within the time; false, with Error() saying why, for a
    // reset, a line that the server changes meanwhile, or one lost before.
    // Closed either way.
    bool Finish(int timeoutMs, const StopAsked &stop = {}) override;

signals:
    void Opened();
    void Failed(const QString &why);
    // What the display sent, the Telnet layer removed; only while open.
    void Received(const QByteArray &bytes);
    // Once, when the server goes away or a send gets stuck; the line is closed
    // by then. Queued, so never from inside Send.
    void Lost(const QString &why);

private:
    enum State { Closed, Connecting, SettingUp, Ready };
    // How the server answered the end of our output.
    enum class Goodbye { InOrder, Reset, Silent, Refused, Stopped };
    // How long a close waits for the server to close too.
    static constexpr int kLongestGoodbyeMs = 500;
    // How long a wait that may be stopped waits before it asks again.
    static constexpr qint64 kLookMs = 20;
    // Ends the output and reads until the server closes, `until` passes or
    // `stop` says so; `hear` is given what the server says meanwhile, and
    // false from it ends the wait.
    static Goodbye EndInOrder(QTcpSocket &closing, const QDeadlineTimer &until,
                              const StopAsked &stop,
                              const std::function<bool(const QByteArray &)> &hear);
    struct Outcome {
        bool opened = false;
        bool timedOut = false;
        QString failure;
    };
    Outcome AwaitOutcome(const NetworkAddress &to, int timeoutMs);

    void OnConnected();
    void OnError();
    QString WhyNotConnected(QAbstractSocket::SocketError error) const;
    QString WhyNotSetUp() const;
    bool Heard(const QByteArray &bytes);
    void OnReadable();
    void OnTimeout();
    void Fail(const QString &why);
    void Lose(const QString &why);
    void Drop();
    void Later(void (NetworkLine::*signal)(const QString &), const QString &why);
    void ReportOpened(int afterMs = 0);
    void OnTelnet(const QByteArray &bytes);
    // The server's bytes taken as the display's, once open.
    void Deliver(const QByteArray &bytes);

    NetworkAddress address;
    LineSettings settings;
    QTcpSocket *socket = nullptr;
    QTimer deadline;
    State state = Closed;
    int timeoutMs = kConnectTimeoutMs;
    // Outcomes queued before a Close or another Open are dropped.
    quint64 generation = 0;
    // Why the line was lost, until it is opened again.
    QString lostWhy;

    // Telnet, rfc2217 only: the client's side of the COM port option, and
    // what it has to say back that the connection has not yet taken.
    ComPortClient telnet;
    TelnetAnswers answers;
    QElapsedTimer clock;
};
