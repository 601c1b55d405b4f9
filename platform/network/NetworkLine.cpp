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
    lostWhy.clear();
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
    lostWhy.clear();
    settings = with;
    const NetworkAddress to = ParseAddress(url);
    if (!to.error.isEmpty()) {
        error = to.error;
        return false;
    }
    QPointer<NetworkLine> self = this;
    const Outcome outcome = AwaitOutcome(to, limitMs);
    // Destroyed meanwhile, with whatever owned it: nothing of it is left to tell.
    if (!self)
        return false;
    if (outcome.opened && IsOpen())
        return true;
    Close();
    if (!outcome.failure.isEmpty())
        error = outcome.failure;
    else if (outcome.timedOut)
        error = QStringLiteral("no answer in time");
    else
        // The wait was ended from outside: the program is ending.
        error = QStringLiteral("not opened, the program is ending");
    return false;
}

NetworkLine::Outcome NetworkLine::AwaitOutcome(const NetworkAddress &to, int limitMs) {
    Outcome outcome;
    QPointer<NetworkLine> self = this;
    QEventLoop wait;
    const auto fail = [&](const QString &why) {
        outcome.failure = why;
        wait.quit();
    };
    connect(this, &NetworkLine::Opened, &wait, [&] {
        outcome.opened = true;
        wait.quit();
    });
    connect(this, &NetworkLine::Failed, &wait, fail);
    // Opened and closed again before this wait has ended.
    connect(this, &NetworkLine::Lost, &wait, fail);
    connect(this, &QObject::destroyed, &wait, &QEventLoop::quit);
    // The line gives its outcome within its own bound; this one only makes
    // sure that no wait outlasts it.
    QTimer::singleShot(2 * limitMs, &wait, [&] {
        outcome.timedOut = true;
        wait.quit();
    });
    Open(to, limitMs);
    // User input too: a request to close the window is heard only then, and
    // the window holds its own handlers back meanwhile.
    wait.exec();
    // Its loss is on its way when it went at once: the reason is in it.
    if (self && outcome.opened && !IsOpen() && outcome.failure.isEmpty() && !outcome.timedOut)
        wait.exec();
    return outcome;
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
        EndInOrder(*closing, QDeadlineTimer(kLongestGoodbyeMs), {}, {});
    closing->abort();
    // Perhaps from inside one of its own signals.
    closing->deleteLater();
}

// A connection closed while the server's bytes lie unread is reset, and a
// reset makes the system on either side throw away what it still holds: the
// server may never see the end of the last text. So the write side is ended
// first, and what the server still says is read until it closes too: in
// order (it had everything), or by a reset (it threw bytes away).
NetworkLine::Goodbye NetworkLine::EndInOrder(QTcpSocket &closing, const QDeadlineTimer &until,
                                             const StopAsked &stop,
                                             const std::function<bool(const QByteArray &)> &hear) {
    if (closing.state() != QAbstractSocket::ConnectedState)
        return Goodbye::Reset;
    while (closing.bytesToWrite() > 0 && !until.hasExpired())
        if (!closing.waitForBytesWritten(int(qMax<qint64>(1, until.remainingTime()))))
            break;
    QByteArray heard = closing.readAll();
    const qintptr descriptor = closing.socketDescriptor();
    EndOutput(descriptor);
    for (;;) {
        if (hear && !heard.isEmpty() && !hear(heard))
            return Goodbye::Refused;
        heard.clear();
        if (stop && stop())
            return Goodbye::Stopped;
        if (until.hasExpired())
            return Goodbye::Silent;
        switch (ReadWithin(descriptor, int(qBound<qint64>(1, until.remainingTime(), kLookMs)),
                           &heard)) {
        case PeerSaid::Ended:
            return Goodbye::InOrder;
        case PeerSaid::Broken:
            return Goodbye::Reset;
        case PeerSaid::Data:
        case PeerSaid::Nothing:
            break;
        }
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
    lostWhy = why;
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
        if (error == QAbstractSocket::SocketTimeoutError)
            OnTimeout();
        else
            Fail(WhyNotConnected(error));
        break;
    case SettingUp:
        Fail(WhyNotSetUp());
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

QString NetworkLine::WhyNotConnected(QAbstractSocket::SocketError error) const {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused; is ser2net or the device server running "
                              "there, on that port?");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host unknown; check its name, or give its address");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable (%1); check the address and the network")
            .arg(socket->errorString());
    default:
        return QStringLiteral("cannot connect (%1)").arg(socket->errorString());
    }
}

QString NetworkLine::WhyNotSetUp() const {
    if (address.kind == NetworkAddress::Raw)
        return QStringLiteral("the server closed the connection at once; has its port a client "
                              "already? A device server gives a port to one client at a time");
    if (telnet.Now() == ComPortClient::Ready)
        return QStringLiteral("the server closed the connection");
    return QStringLiteral("the server closed the connection before the line was set up; has "
                          "its port a client already, or is its serial device in use?");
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

bool NetworkLine::Send(const QByteArray &bytes, int limitMs, const StopAsked &stopAsked) {
    if (state != Ready || !socket)
        return false;
    if (bytes.isEmpty())
        return true;
    QPointer<QTcpSocket> sending = socket;
    const QByteArray wire = address.kind == NetworkAddress::Rfc2217 ? DoubledIac(bytes) : bytes;
    bool stopped = false;
    StopAsked stop;
    if (stopAsked)
        stop = [&] { return stopped = stopAsked(); };
    // Arriving bytes are read (and delivered) from inside the wait, which may
    // close the line, or lose it.
    const bool sent =
        WriteWithin(
            *socket, wire, QDeadlineTimer(qint64(limitMs)),
            [&](bool) {
                return sending == socket && sending->state() == QAbstractSocket::ConnectedState;
            },
            stop) &&
        sending && sending == socket;
    if (sent || !sending || sending != socket || state != Ready)
        return sent;
    // Stopped by the caller: the rest is thrown away at once, and nobody is
    // told of a loss that was asked for.
    if (stopped)
        Drop();
    else
        Lose(QStringLiteral("the server took nothing for %1; connection dropped")
                 .arg(seconds(limitMs)));
    return false;
}

bool NetworkLine::Drain(int limitMs, const StopAsked &stop) {
    const QDeadlineTimer until(limitMs);
    QPointer<QTcpSocket> draining = socket;
    while (state == Ready && draining && draining == socket &&
           Unacknowledged(socket->socketDescriptor()) > 0) {
        if (stop && stop()) {
            Drop();
            return false;
        }
        if (until.hasExpired()) {
            Lose(QStringLiteral("the server did not take all of the bytes within %1; connection "
                                "dropped")
                     .arg(seconds(limitMs)));
            return false;
        }
        // What arrives meanwhile is read and delivered; it may end the line.
        socket->waitForReadyRead(int(qBound<qint64>(1, until.remainingTime(), kLookMs)));
    }
    return state == Ready && draining && draining == socket;
}

bool NetworkLine::Finish(int limitMs, const StopAsked &stop) {
    error.clear();
    const QDeadlineTimer until(limitMs);
    if (!Drain(limitMs, stop)) {
        // Lost before, or now: the loss says why; stopped: nothing to tell.
        error = lostWhy;
        Close();
        return false;
    }
    const Goodbye goodbye =
        EndInOrder(*socket, until, stop, [this](const QByteArray &bytes) { return Heard(bytes); });
    if (goodbye == Goodbye::Reset)
        error = QStringLiteral("the server reset the connection instead of closing it in order; "
                               "it may not have taken the last bytes");
    else if (goodbye == Goodbye::Refused)
        error = telnet.Why();
    const bool ended = goodbye == Goodbye::InOrder || goodbye == Goodbye::Silent;
    if (ended)
        state = Closed; // said goodbye already
    else
        Drop();
    Close();
    return ended;
}

bool NetworkLine::Heard(const QByteArray &bytes) {
    // A raw port's bytes are no Telnet, whatever a last server said.
    if (address.kind != NetworkAddress::Rfc2217)
        return true;
    // Past the end of our output no answer can be given, and the display's
    // bytes have nobody to go to; a changed line still ends it.
    telnet.Feed(bytes, clock.elapsed());
    return telnet.Now() != ComPortClient::Refused;
}
