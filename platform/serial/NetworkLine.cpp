#include "NetworkLine.h"
#include "SocketDrop.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>

namespace {
using namespace Telnet;
constexpr unsigned char kParityNone = 1, kNoFlowControl = 1;

bool wanted(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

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
    telnet = TelnetReader();
    settingsSent = false;
    pendingAnswers = 0;
    std::fill(std::begin(ours), std::end(ours), Off);
    std::fill(std::begin(theirs), std::end(theirs), Off);
    state = Connecting;
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, &NetworkLine::OnConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetworkLine::OnError);
    connect(socket, &QTcpSocket::disconnected, this, &NetworkLine::OnError);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkLine::OnReadable);
    deadline.start(timeoutMs);
    // The name is looked up on another thread; nothing here waits.
    socket->connectToHost(address.host, address.port);
}

bool NetworkLine::Open(const QString &url, int limitMs) {
    error.clear();
    const NetworkAddress to = ParseAddress(url);
    if (!to.error.isEmpty()) {
        error = to.error;
        return false;
    }
    QPointer<NetworkLine> self = this;
    bool opened = false;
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
        connect(this, &QObject::destroyed, &wait, &QEventLoop::quit);
        // The line gives its outcome within its own bound; this one only
        // makes sure that no wait outlasts it.
        QTimer::singleShot(2 * limitMs, &wait, &QEventLoop::quit);
        Open(to, limitMs);
        // User input too: a request to close the window is heard only then,
        // and the window holds its own handlers back meanwhile.
        wait.exec();
    }
    // Destroyed meanwhile, with whatever owned it: nothing of it is left to tell.
    if (!self)
        return false;
    if (opened && IsOpen())
        return true;
    Close();
    error = failure.isEmpty() ? QStringLiteral("no answer in time") : failure;
    return false;
}

void NetworkLine::Close() {
    ++generation;
    deadline.stop();
    state = Closed;
    if (!socket)
        return;
    QTcpSocket *closing = socket;
    socket = nullptr;
    closing->disconnect(this);
    // What the system holds of sent bytes still goes out before the end.
    closing->abort();
    // Perhaps from inside one of its own signals.
    closing->deleteLater();
}

void NetworkLine::Drop() {
    if (socket)
        DiscardUnsentOnClose(socket->socketDescriptor());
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
        ReportOpened();
        return;
    }
    QByteArray offer;
    for (const auto &[verb, option] : {std::pair{kWill, kComPort},
                                       {kWill, kBinary},
                                       {kDo, kBinary},
                                       {kWill, kSuppressGoAhead},
                                       {kDo, kSuppressGoAhead}}) {
        (verb == kWill ? ours : theirs)[option] = Asked;
        offer += Bytes({kIac, verb, option});
    }
    socket->write(offer);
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
        Fail(QStringLiteral("the server closed the connection while the line was being set up; "
                            "is its serial device free?"));
        break;
    case Ready:
        Lose(error == QAbstractSocket::RemoteHostClosedError ||
                     socket->state() != QAbstractSocket::ConnectedState
                 ? QStringLiteral("connection closed by the server")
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
        QByteArray bytes = socket->read(4096);
        if (address.kind == NetworkAddress::Rfc2217)
            bytes = Untelnet(bytes);
        // Set up, failed or closed by an answer in it.
        if (!self || !socket)
            return;
        if (state == Ready && !bytes.isEmpty())
            emit Received(bytes);
    }
}

QByteArray NetworkLine::Untelnet(const QByteArray &bytes) {
    QByteArray data;
    const quint64 now = generation;
    // A handler may close the line, or open it anew: the rest is not its.
    for (qsizetype i = 0; i < bytes.size() && generation == now; ++i) {
        switch (telnet.Take(static_cast<unsigned char>(bytes.at(i)))) {
        case TelnetReader::Data:
            data.append(char(telnet.DataByte()));
            break;
        case TelnetReader::Option:
            OnOption(telnet.Verb(), telnet.OptionCode());
            break;
        case TelnetReader::Subnegotiation:
            OnSubnegotiation(telnet.Sub());
            break;
        default: // NOP, GA and the like: nothing for the display's line.
            break;
        }
    }
    return data;
}

void NetworkLine::Reply(unsigned char answer, unsigned char option) {
    if (socket)
        socket->write(Bytes({kIac, answer, option}));
}

void NetworkLine::OnOption(unsigned char said, unsigned char option) {
    // An answer to our own request, or to a state already agreed, is not
    // answered again, so that no loop starts (RFC 854, RFC 1143).
    switch (said) {
    case kDo:
        if (!wanted(option)) {
            Reply(kWont, option);
        } else {
            if (ours[option] == Off)
                Reply(kWill, option);
            ours[option] = On;
            if (option == kComPort)
                SetUpLine();
        }
        break;
    case kDont:
        if (ours[option] == On)
            Reply(kWont, option);
        ours[option] = Off;
        if (option == kComPort && state == SettingUp)
            Fail(QStringLiteral("the server does not set up the line (it refuses RFC 2217); is it "
                                "a plain Telnet port? For a raw one, use socket://"));
        break;
    case kWill:
        // The COM port option is ours to offer, not the server's.
        if (option == kComPort || !wanted(option)) {
            Reply(kDont, option);
        } else {
            if (theirs[option] == Off)
                Reply(kDo, option);
            theirs[option] = On;
        }
        break;
    case kWont:
        if (theirs[option] == On)
            Reply(kDont, option);
        theirs[option] = Off;
        break;
    }
}

void NetworkLine::SetUpLine() {
    if (settingsSent || !socket)
        return;
    settingsSent = true;
    constexpr quint32 baud = 9600;
    const QByteArray speed =
        Bytes({(baud >> 24) & 0xff, (baud >> 16) & 0xff, (baud >> 8) & 0xff, baud & 0xff});
    // The modem lines (DTR, RTS) are not touched.
    socket->write(ComPortCommand(kSetBaudRate, speed) +
                  ComPortCommand(kSetDataSize, QByteArray(1, char(8))) +
                  ComPortCommand(kSetParity, QByteArray(1, char(kParityNone))) +
                  ComPortCommand(kSetStopSize, QByteArray(1, char(1))) +
                  ComPortCommand(kSetControl, QByteArray(1, char(kNoFlowControl))));
    for (const unsigned char command :
         {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kSetControl})
        pendingAnswers |= 1u << command;
}

void NetworkLine::OnSubnegotiation(const QByteArray &sub) {
    // The server's answers to the settings, its line and modem state
    // notifications and anything else: only the answers matter.
    if (sub.size() < 2 || static_cast<unsigned char>(sub.at(0)) != kComPort)
        return;
    const int answer = static_cast<unsigned char>(sub.at(1)) - kServerOffset;
    if (answer < kSetBaudRate || answer > kSetControl || state != SettingUp)
        return;
    pendingAnswers &= ~(1u << answer);
    if (pendingAnswers == 0 && settingsSent)
        ReportOpened();
}

void NetworkLine::ReportOpened() {
    deadline.stop();
    // Open from the moment it says so: what arrives before is dropped.
    const quint64 now = generation;
    QMetaObject::invokeMethod(
        this,
        [this, now] {
            if (generation != now || state != SettingUp)
                return;
            state = Ready;
            emit Opened();
        },
        Qt::QueuedConnection);
}

bool NetworkLine::Send(const QByteArray &bytes, int limitMs) {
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
