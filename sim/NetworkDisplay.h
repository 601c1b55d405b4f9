// The display's end of the line as a serial device server in TCP-server mode
// gives it: a listening socket on which one client at a time is the sender,
// raw or through Telnet with the COM Port Control Option (RFC 2217).
#pragma once

#include "ComPortServer.h"
#include "LineEnd.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

struct ListenAddress {
    QString host = QStringLiteral("127.0.0.1"); // without the brackets of an IPv6 address
    quint16 port = 0;                           // 0: a free one
    bool rfc2217 = false;
};

// "[HOST:]PORT", an IPv6 host in brackets: the reason why not in `error`.
ListenAddress ParseListenAddress(const QString &value, QString *error);

class NetworkDisplay : public LineEnd {
    Q_OBJECT
public:
    explicit NetworkDisplay(QObject *parent = nullptr);
    // Listens; false when it cannot, and LastError says why.
    bool Listen(const ListenAddress &address);
    QString LastError() const { return lastError; }
    // A client that sends nothing for `seconds` is dropped; 0: never.
    void SetIdleLimit(int seconds);
    // Where a program on this machine reaches the display: the address
    // listened on, or the loopback one when that is every address.
    QString Host() const { return host; }
    quint16 Port() const { return server.serverPort(); }
    // The device's name as lcdrx and pyserial take it: socket://HOST:PORT or
    // rfc2217://HOST:PORT.
    QString Url() const;
    // HOST:PORT, the IPv6 host in brackets.
    QString HostAndPort() const;

    LineSettings Settings() const override;
    void ReadAvailable() override;

private:
    void OnConnection();
    void OnReadable();
    // Bytes from the client: the display's, and over RFC 2217 Telnet's.
    void Take(const QByteArray &bytes);
    void OnGone();
    // Lets the client go, saying why under the panel.
    void Drop(const QString &why);
    static QString PeerOf(const QTcpSocket *socket);
    // Why listening on `on` failed, in the words of someone who runs the display.
    QString WhyNotListening(const QHostAddress &on) const;

    QTcpServer server;
    QPointer<QTcpSocket> client;
    bool rfc2217 = false;
    ComPortServer telnet;
    // The answers the client has not yet taken, never more than a few KiB.
    TelnetAnswers answers;
    QElapsedTimer clock;
    // Runs while a client is connected; each byte from it starts it anew.
    QTimer idle;
    int idleLimitSeconds = 0;
    QString host;
    QString lastError;
};
