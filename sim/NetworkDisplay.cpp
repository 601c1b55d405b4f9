/*
 * Parses the address to listen on and runs a TCP server that hands one client's bytes on as
 * Arrived(), either raw or after the Telnet layer is taken off. Listen() must succeed before
 * clients can come; OnConnection() then takes the first and refuses others while it stays. Data
 * goes from OnReadable() to Take(), and over RFC 2217 the replies go back through `answers`. The
 * member `client` is the state all these steps share: it turns null in Drop() or OnGone(),
 * possibly in the middle of a read, so code that may have emitted a signal or dropped the client
 * tests it again.
 */
#include "NetworkDisplay.h"
#include "NetworkAddress.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

namespace {
// Has no default label, so a compiler that checks switches over enums can point out a fault added
// without a text. Good gives an empty string.
QString whyNotListening(const HostPort &split, const QString &value) {
    switch (split.fault) {
    case HostPort::NoClosingBracket:
        return QStringLiteral("no closing bracket after the IPv6 address in \"%1\"").arg(value);
    case HostPort::NoColonAfterBracket:
        return QStringLiteral("a colon and the port must follow the bracket in \"%1\"").arg(value);
    case HostPort::BareIpv6:
        return QStringLiteral("an IPv6 address goes in brackets, as in [::1]:PORT");
    case HostPort::NoHost:
        return QStringLiteral("no host before the colon in \"%1\"; write PORT or HOST:PORT")
            .arg(value);
    case HostPort::BracketInHost:
        return QStringLiteral("a bracket inside the host in \"%1\"; brackets hold an IPv6 "
                              "address, as in [::1]:PORT")
            .arg(value);
    case HostPort::NameInBrackets:
        return QStringLiteral("brackets hold only an IPv6 address; write the host \"%1\" "
                              "without them")
            .arg(split.host);
    case HostPort::NoPort:
        return QStringLiteral("no port in \"%1\"").arg(value);
    case HostPort::NotANumber:
    case HostPort::OutOfRange:
        return QStringLiteral("the port \"%1\" is not a number from 0 (any free one) to 65535")
            .arg(split.written);
    case HostPort::LeadingZero:
        return QStringLiteral("the port \"%1\" begins with a zero; write it as %2")
            .arg(split.written)
            .arg(split.port);
    case HostPort::Good:
        break;
    }
    return {};
}
} // namespace

// The simulator's rules: a port alone listens on 127.0.0.1, and port 0 on
// any free one.
ListenAddress ParseListenAddress(const QString &value, QString *error) {
    ListenAddress address;
    const HostPort split = SplitHostPort(value, false, 0);
    if (split.fault != HostPort::Good) {
        *error = whyNotListening(split, value);
        return address;
    }
    if (!split.host.isEmpty())
        address.host = split.host;
    address.port = split.port;
    return address;
}

namespace {
// What is taken from a client at a time. Qt's socket would otherwise hold
// whatever the system has when it is asked, and under a flood the system
// always has more than the last time: bounded here, what the display has not
// taken yet waits in the system's queue, whose window then holds the client
// back, as a device server's serial side does.
constexpr qint64 kReadAtOnce = 64 * 1024;
} // namespace

NetworkDisplay::NetworkDisplay(QObject *parent) : LineEnd(parent) {
    connect(&server, &QTcpServer::newConnection, this, &NetworkDisplay::OnConnection);
    idle.setSingleShot(true);
    // The test for a client matters because Drop() uses the pointer without checking it.
    connect(&idle, &QTimer::timeout, this, [this] {
        if (client)
            Drop(QStringLiteral("it sent nothing for %1 s (--idle-limit)").arg(idleLimitSeconds));
    });
}

void NetworkDisplay::SetIdleLimit(int seconds) {
    idleLimitSeconds = seconds;
    // A limit of 0 gives an interval of 0, which would fire on the next turn of the event loop;
    // the places that start the timer therefore test idleLimitSeconds first.
    idle.setInterval(std::chrono::seconds(seconds));
}

bool NetworkDisplay::Listen(const ListenAddress &address) {
    rfc2217 = address.rfc2217;
    QHostAddress on;
    if (!on.setAddress(address.host)) {
        // A name, looked up once at the start.
        const QList<QHostAddress> found = QHostInfo::fromName(address.host).addresses();
        for (const QHostAddress &candidate : found)
            if (on.isNull() || (on.protocol() != QAbstractSocket::IPv4Protocol &&
                                candidate.protocol() == QAbstractSocket::IPv4Protocol))
                on = candidate;
        if (on.isNull()) {
            lastError = QStringLiteral("cannot listen on %1: host unknown").arg(address.host);
            return false;
        }
    }
    const QString shown = on.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]:%2").arg(on.toString()).arg(address.port)
                              : QStringLiteral("%1:%2").arg(on.toString()).arg(address.port);
    if (!server.listen(on, address.port)) {
        lastError = QStringLiteral("cannot listen on %1: %2").arg(shown, WhyNotListening(on));
        return false;
    }
    if (on == QHostAddress(QHostAddress::AnyIPv4))
        host = QStringLiteral("127.0.0.1");
    else if (on == QHostAddress(QHostAddress::AnyIPv6))
        host = QStringLiteral("::1");
    else
        host = on.toString();
    return true;
}

QString NetworkDisplay::WhyNotListening(const QHostAddress &on) const {
    switch (server.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("another program listens on that port; choose another, or 0 for "
                              "any free one");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("a port below 1024 is for root only; choose a higher one, or 0 "
                              "for any free one");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("the address is none of this machine's; give one of its own, or "
                              "0.0.0.0 for all of them");
    default:
        break;
    }
    // An address such as fe80::1 may exist on several interfaces, so the system cannot bind it
    // without a scope.
    if (on.protocol() == QAbstractSocket::IPv6Protocol && on.isLinkLocal() &&
        on.scopeId().isEmpty())
        return QStringLiteral("a link-local address is one on each network interface; name the "
                              "interface, as in [%1%eth0]:PORT")
            .arg(on.toString());
    return QStringLiteral("the system does not let this program listen there (%1)")
        .arg(server.errorString());
}

QString NetworkDisplay::HostAndPort() const {
    // Uses the server's real port, so after listening on port 0 this shows the one the system
    // chose. Host ::1 and port 5000 give [::1]:5000.
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(Port())
                                           : QStringLiteral("%1:%2").arg(host).arg(Port());
}

QString NetworkDisplay::Url() const {
    return (rfc2217 ? QStringLiteral("rfc2217://") : QStringLiteral("socket://")) + HostAndPort();
}

QString NetworkDisplay::PeerOf(const QTcpSocket *socket) {
    const QString address = socket->peerAddress().toString();
    return address.contains(QLatin1Char(':'))
               ? QStringLiteral("[%1]:%2").arg(address).arg(socket->peerPort())
               : QStringLiteral("%1:%2").arg(address).arg(socket->peerPort());
}

void NetworkDisplay::OnConnection() {
    while (QTcpSocket *coming = server.nextPendingConnection()) {
        // The module has one line, and a device server gives its port to one
        // client: another is refused at once rather than kept waiting on a
        // connection that carries nothing.
        if (client) {
            emit Told(QStringLiteral("refused %1: the display has a client already (%2)")
                          .arg(PeerOf(coming), PeerOf(client)));
            coming->abort();
            coming->deleteLater();
            continue;
        }
        client = coming;
        emit Told(QStringLiteral("client %1 connected").arg(PeerOf(client)));
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        client->setReadBufferSize(kReadAtOnce);
        if (idleLimitSeconds > 0)
            idle.start();
        connect(client, &QTcpSocket::readyRead, this, &NetworkDisplay::OnReadable);
        connect(client, &QTcpSocket::disconnected, this, &NetworkDisplay::OnGone);
        connect(client, &QTcpSocket::bytesWritten, this, [this] { answers.Flush(client); });
        // The state left by the last client is cleared before the server's first offers go out.
        // The bytesWritten connection above already exists by then, so it hears of these first
        // bytes too.
        if (rfc2217) {
            answers.Clear();
            clock.start();
            answers.Say(client, telnet.Start());
        }
    }
}

void NetworkDisplay::OnReadable() {
    // Qt's socket holds at most kReadAtOnce; what it holds is taken whole.
    while (client && client->bytesAvailable() > 0)
        Take(client->read(kReadAtOnce));
}

void NetworkDisplay::Take(const QByteArray &bytes) {
    // Restarted for raw bytes and Telnet commands alike, before either is handled.
    if (idleLimitSeconds > 0)
        idle.start();
    if (!rfc2217) {
        emit Arrived(bytes);
        return;
    }
    const auto arrived = [this](const QByteArray &data) { emit Arrived(data); };
    // Data is emitted from inside Feed(), so a listener that asks Settings() during Arrived() gets
    // the settings that held for that run, even if a later command in the same bytes changes them.
    const QByteArray reply = telnet.Feed(bytes, arrived, clock.elapsed());
    // A listener may have caused the client to go during Feed(); Drop() below needs one.
    if (!client)
        return;
    if (!telnet.Refusal().isEmpty())
        Drop(telnet.Refusal());
    else if (!answers.Say(client, reply))
        Drop(QStringLiteral("it asks without reading the answers (more than %1 bytes of them "
                            "unread)")
                 .arg(TelnetAnswers::kMostHeld));
}

void NetworkDisplay::Drop(const QString &why) {
    idle.stop();
    // `client` is cleared and the signals are cut before abort(), whose disconnected signal would
    // otherwise run OnGone() for the same client. The peer is named before abort() as well, while
    // the socket still knows its address. Deletion is deferred because this can run inside one of
    // the socket's own signals.
    QTcpSocket *going = client;
    client = nullptr;
    going->disconnect(this);
    emit Told(QStringLiteral("dropped client %1: %2").arg(PeerOf(going), why));
    going->abort();
    going->deleteLater();
}

void NetworkDisplay::OnGone() {
    // Bytes received before the close are still in the socket, so they are delivered first. Taking
    // them can end in Drop(), which has then reported and released the client already.
    OnReadable();
    if (!client)
        return;
    idle.stop();
    client->disconnect(this);
    emit Told(QStringLiteral("client %1 left").arg(PeerOf(client)));
    client->deleteLater();
    client = nullptr;
}

void NetworkDisplay::ReadAvailable() {
    // What the system holds already, the notifiers not yet heard: a program
    // that ended may have connected, sent and gone before its connection was
    // taken.
    if (!client && server.waitForNewConnection(0))
        OnConnection();
    // Waiting makes sense only on a connected socket; one that has closed may still hold bytes,
    // which OnReadable() takes. The wait of 0 ms can itself emit signals that read the data or
    // clear `client`, and OnReadable() copes with both.
    if (client && client->state() == QAbstractSocket::ConnectedState)
        client->waitForReadyRead(0);
    OnReadable();
}

LineSettings NetworkDisplay::Settings() const {
    // A raw port's line is set up on the server's side, for the module.
    return rfc2217 ? telnet.Settings() : LineSettings();
}
