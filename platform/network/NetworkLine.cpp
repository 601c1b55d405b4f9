#include "NetworkLine.h"
#include "SocketDrop.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>

namespace {
using namespace Telnet;

QString seconds(int ms) {
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000)
                          : QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1);
}

} // namespace

NetworkLine::NetworkLine(QObject *owner) : Line(owner) {
    deadline.setSingleShot(true);
    // A coarse timer may end a twentieth early.
    deadline.setTimerType(Qt::PreciseTimer);
    connect(&deadline, &QTimer::timeout, this, &NetworkLine::OnTimeout);
    connect(this, &NetworkLine::Received, this, [this](const QByteArray &bytes) {
        if (OnReceived)
            OnReceived(bytes);
    });
    connect(this, &NetworkLine::Lost, this, [this](const QString &why) {
        if (OnLost)
            OnLost(why);
    });
}

NetworkLine::~NetworkLine() {
    Close();
}

void NetworkLine::Open(const NetworkAddress &to, int limitMs) {
    Close();
    address = to;
    timeoutMs = limitMs;
    answers.Clear();
    state = Connecting;
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, &NetworkLine::OnConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetworkLine::OnError);
    connect(socket, &QTcpSocket::disconnected, this, &NetworkLine::OnError);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkLine::OnReadable);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { answers.Flush(socket); });
    deadline.start(timeoutMs);
    // The name is looked up on another thread; nothing here waits.
    socket->connectToHost(address.host, address.port);
}

bool NetworkLine::Open(const QString &url, const LineSettings &with, int limitMs) {
    error.clear();
    settings = with;
    const NetworkAddress to = ParseAddress(url);
    if (!to.error.isEmpty()) {
        error = to.error;
        return false;
    }
    QPointer<NetworkLine> self = this;
    bool opened = false;
    bool timedOut = false;
    QString failure;
    {
        QEventLoop wait;
        connect(this, &NetworkLine::Opened, &wait, [&] {
            opened = true;
            wait.quit();
        });
        connect(this, &NetworkLine::Failed, &wait, [&](const QString &why) {
            failure = why;
            wait.quit();
        });
        // Opened and closed again before this wait has ended.
        connect(this, &NetworkLine::Lost, &wait, [&](const QString &why) {
            failure = why;
            wait.quit();
        });
        connect(this, &QObject::destroyed, &wait, &QEventLoop::quit);
        // The line gives its outcome within its own bound; this one only
        // makes sure that no wait outlasts it.
        QTimer::singleShot(2 * limitMs, &wait, [&] {
            timedOut = true;
            wait.quit();
        });
        Open(to, limitMs);
        // User input too: a request to close the window is heard only then,
        // and the window holds its own handlers back meanwhile.
        wait.exec();
        // Its loss is on its way when it went at once: the reason is in it.
        if (self && opened && !IsOpen() && failure.isEmpty() && !timedOut)
            wait.exec();
    }
    // Destroyed meanwhile, with whatever owned it: nothing of it is left to tell.
    if (!self)
        return false;
    if (opened && IsOpen())
        return true;
    Close();
    if (!failure.isEmpty())
        error = failure;
    else if (timedOut)
        error = QStringLiteral("no answer in time");
    else
        // The wait was ended from outside: the program is ending.
        error = QStringLiteral("not opened, the program is ending");
    return false;
}

void NetworkLine::Close() {
    ++generation;
    deadline.stop();
    const bool wasReady = state == Ready;
    state = Closed;
    if (!socket)
        return;
    QTcpSocket *closing = socket;
    socket = nullptr;
    closing->disconnect(this);
    if (wasReady)
        EndInOrder(*closing);
    closing->abort();
    // Perhaps from inside one of its own signals.
    closing->deleteLater();
}

// A connection closed while the server's bytes lie unread is reset, and a
// reset makes the system on either side throw away what it still holds: the
// server may never see the end of the last text. So the write side is ended
// first, and what the server still says is read and dropped until it closes
// too, for a moment at most.
void NetworkLine::EndInOrder(QTcpSocket &closing) {
    constexpr int kLongestGoodbyeMs = 500;
    if (closing.state() != QAbstractSocket::ConnectedState)
        return;
    QDeadlineTimer goodbye(kLongestGoodbyeMs);
    while (closing.bytesToWrite() > 0 && !goodbye.hasExpired())
        if (!closing.waitForBytesWritten(int(goodbye.remainingTime())))
            break;
    closing.readAll();
    EndOutput(closing.socketDescriptor());
    while (closing.state() != QAbstractSocket::UnconnectedState && !goodbye.hasExpired()) {
        if (!closing.waitForReadyRead(int(goodbye.remainingTime())) &&
            closing.state() != QAbstractSocket::UnconnectedState)
            break;
        closing.readAll();
    }
}

void NetworkLine::Drop() {
    if (socket)
        DiscardUnsentOnClose(socket->socketDescriptor());
    state = Closed; // reset at once, with no goodbye
    Close();
}

void NetworkLine::Later(void (NetworkLine::*signal)(const QString &), const QString &why) {
    const quint64 now = generation;
    QMetaObject::invokeMethod(
        this,
        [this, signal, why, now] {
            if (generation == now)
                (this->*signal)(why);
        },
        Qt::QueuedConnection);
}

void NetworkLine::Fail(const QString &why) {
    Drop();
    Later(&NetworkLine::Failed, why);
}

void NetworkLine::Lose(const QString &why) {
    Drop();
    Later(&NetworkLine::Lost, why);
}

void NetworkLine::OnConnected() {
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    state = SettingUp;
    if (address.kind == NetworkAddress::Raw) {
        ReportOpened(kRawSettleMs);
        return;
    }
    clock.start();
    answers.Say(socket, telnet.Start(settings.baudRate));
}

void NetworkLine::OnError() {
    if (!socket)
        return;
    const QAbstractSocket::SocketError error = socket->error();
    // A wait inside a send that ran out says so too; the connection stands.
    if (error == QAbstractSocket::SocketTimeoutError && state != Connecting &&
        socket->state() == QAbstractSocket::ConnectedState)
        return;
    switch (state) {
    case Connecting:
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            Fail(QStringLiteral("connection refused; is ser2net or the device server running "
                                "there, on that port?"));
            break;
        case QAbstractSocket::HostNotFoundError:
            Fail(QStringLiteral("host unknown; check its name, or give its address"));
            break;
        case QAbstractSocket::SocketTimeoutError:
            OnTimeout();
            break;
        case QAbstractSocket::NetworkError:
            Fail(QStringLiteral("network unreachable (%1); check the address and the "
                                "network")
                     .arg(socket->errorString()));
            break;
        default:
            Fail(QStringLiteral("cannot connect (%1)").arg(socket->errorString()));
        }
        break;
    case SettingUp:
        if (address.kind == NetworkAddress::Raw)
            Fail(QStringLiteral("the server closed the connection at once; has its port a client "
                                "already? A device server gives a port to one client at a "
                                "time"));
        else if (telnet.Now() == ComPortClient::Ready)
            Fail(QStringLiteral("the server closed the connection"));
        else
            Fail(QStringLiteral("the server closed the connection before the line was set up; "
                                "has its port a client already, or is its serial device in "
                                "use?"));
        break;
    case Ready:
        Lose(error == QAbstractSocket::RemoteHostClosedError ||
                     socket->state() != QAbstractSocket::ConnectedState
                 ? QStringLiteral("the server closed the connection")
                 : QStringLiteral("connection lost (%1)").arg(socket->errorString()));
        break;
    case Closed:
        break;
    }
}

void NetworkLine::OnTimeout() {
    if (state == Connecting)
        Fail(QStringLiteral("no answer within %1; check the address and that the device server "
                            "is on the network")
                 .arg(seconds(timeoutMs)));
    else if (state == SettingUp)
        Fail(QStringLiteral("connected, but the line was not set up within %1; is it an RFC 2217 "
                            "port (ser2net's telnet(rfc2217))? For a raw one, use socket://")
                 .arg(seconds(timeoutMs)));
}

void NetworkLine::OnReadable() {
    QPointer<NetworkLine> self = this;
    while (self && socket && socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(4096);
        if (address.kind == NetworkAddress::Rfc2217)
            OnTelnet(bytes);
        else
            Deliver(bytes);
    }
}

void NetworkLine::Deliver(const QByteArray &bytes) {
    // What arrives before the line is open is dropped.
    if (state == Ready && !bytes.isEmpty())
        emit Received(bytes);
}

void NetworkLine::OnTelnet(const QByteArray &bytes) {
    const ComPortClient::State before = telnet.Now();
    const ComPortClient::Heard heard = telnet.Feed(bytes, clock.elapsed());
    const auto give = [this](const QString &why) {
        if (state == Ready)
            Lose(why);
        else
            Fail(why);
    };
    if (!answers.Say(socket, heard.answers)) {
        give(QStringLiteral("the server asks without reading the answers (more than %1 bytes of "
                            "them unread); connection dropped")
                 .arg(TelnetAnswers::kMostHeld));
        return;
    }
    if (telnet.Now() == ComPortClient::Refused) {
        give(telnet.Why());
        return;
    }
    if (before != ComPortClient::Ready && telnet.Now() == ComPortClient::Ready)
        ReportOpened();
    // A receiver may close the line, or open it anew.
    Deliver(heard.data);
}

void NetworkLine::ReportOpened(int afterMs) {
    deadline.stop();
    // Open from the moment it says so: what arrives before is dropped.
    const quint64 now = generation;
    QTimer::singleShot(afterMs, this, [this, now] {
        if (generation != now || state != SettingUp)
            return;
        state = Ready;
        emit Opened();
    });
}

bool NetworkLine::Send(const QByteArray &bytes, int limitMs, const StopAsked &stop) {
    Q_UNUSED(stop);
    if (state != Ready || !socket)
        return false;
    if (bytes.isEmpty())
        return true;
    QPointer<QTcpSocket> sending = socket;
    const QByteArray wire = address.kind == NetworkAddress::Rfc2217 ? DoubledIac(bytes) : bytes;
    // Arriving bytes are read (and delivered) from inside the wait, which may
    // close the line, or lose it.
    const bool sent = WriteWithin(*socket, wire, QDeadlineTimer(qint64(limitMs)),
                                  [&](bool) {
                                      return sending == socket &&
                                             sending->state() == QAbstractSocket::ConnectedState;
                                  }) &&
                      sending && sending == socket;
    if (!sent && sending && sending == socket && state == Ready)
        Lose(QStringLiteral("the server took nothing for %1; connection dropped")
                 .arg(seconds(limitMs)));
    return sent;
}
