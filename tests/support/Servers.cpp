/*
 * Provides the far end of a network serial line in three forms: a real ser2net process, a scripted
 * server in the test's event loop, and a scripted server on a thread with a blocking socket.
 * Ser2net is given its ports in advance by FreePort() and is watched through Listening(); the
 * other two bind port 0 and publish what the system chose. ComPortBytes() and ComPortAnswers()
 * build the RFC 2217 replies that both kinds of script send. AnswerTheSettingsOnce() is called
 * again with all bytes so far, while AnswerTheSetUp() does its own reading. The socket helpers at
 * the end work against one deadline for the whole call.
 */
#include "Servers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QDeadlineTimer>

#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Generous for two busy cores under the sanitizers; ser2net starts in
// milliseconds.
constexpr int kWaitMs = 10000;
} // namespace

quint16 FreePort() {
    // Below the range that the system gives port 0 from, which the servers of
    // other tests running beside this one are given: a port named here is not
    // handed to another before ser2net (or whoever) listens on it.
    int firstEphemeral = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        firstEphemeral = range.readAll().simplified().split(' ').value(0).toInt();
    static std::mt19937 random{std::random_device{}()};
    // With a range that starts at 32768 this draws from 10000 to 32767. If the range starts very
    // low or cannot be parsed, qMax still leaves 10000 and 10001, as the distribution needs its
    // lower bound not above its upper.
    std::uniform_int_distribution<int> below(10000, qMax(10001, firstEphemeral - 1));
    // Nor twice to this process: three of them make one ser2net.
    static QSet<quint16> given;
    for (int tries = 0; tries < 1000; ++tries) {
        // Made anew for each try, so that the probe stops listening when it goes out of scope and
        // the port is free for the caller's server. After 1000 failed tries the result is 0.
        QTcpServer probe;
        const auto port = quint16(below(random));
        if (!given.contains(port) && probe.listen(QHostAddress::LocalHost, port)) {
            given.insert(port);
            return port;
        }
    }
    return 0;
}

bool Listening(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The fields are slot, local address, remote address and state; 0A is LISTEN. The size
        // check passes over the empty last line.
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

bool Ser2net::Start() {
    QFile config(dir.filePath(QStringLiteral("ser2net.yaml")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // Each arg() fills the lowest numbered marker left, so the calls must follow the order %1 to
    // %6. "%YAML" has no digit after the sign and stays as it is.
    const QString text = QStringLiteral("%YAML 1.1\n---\n"
                                        "connection: &rfc\n"
                                        "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                        "  connector: serialdev,%2,115200e72,local,rtscts\n"
                                        "connection: &raw\n"
                                        "  accepter: tcp,127.0.0.1,%3\n"
                                        "  connector: serialdev,%4,9600n81,local\n"
                                        "connection: &telnet\n"
                                        "  accepter: telnet,tcp,127.0.0.1,%5\n"
                                        "  connector: serialdev,%6,9600n81,local\n")
                             .arg(rfcPort)
                             .arg(rfcLine.Path())
                             .arg(rawPort)
                             .arg(rawLine.Path())
                             .arg(telnetPort)
                             .arg(telnetLine.Path());
    config.write(text.toUtf8());
    // Closing flushes the text to disk before ser2net reads it.
    config.close();
    const QString ser2net = FindProgram(QStringLiteral("ser2net"));
    if (ser2net.isEmpty()) {
        qWarning("ser2net is not installed (./setup test installs it)");
        return false;
    }
    // With -n ser2net does not detach, so the Child's process is the server itself, which
    // Running() and Kill() depend on.
    program = std::make_unique<Child>(
        ser2net, QStringList{QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                             QStringLiteral("-P"), dir.filePath(QStringLiteral("ser2net.pid")),
                             QStringLiteral("-c"), config.fileName()});
    QElapsedTimer clock;
    clock.start();
    // Also ends as soon as ser2net exits, for instance over its configuration, instead of using up
    // the whole time.
    while (clock.elapsed() < kWaitMs && program->Running()) {
        if (Listening(rfcPort) && Listening(rawPort) && Listening(telnetPort))
            return true;
        QTest::qWait(20);
    }
    qWarning("ser2net did not start: %s", program->Output().constData());
    return false;
}

// Needs a Start() that got as far as launching the program, as `program` is null before. SIGKILL
// cannot be caught, so ser2net gets no chance to say goodbye; after the wait its sockets are
// closed.
void Ser2net::Kill() {
    ::kill(pid_t(program->Pid()), SIGKILL);
    program->WaitForEnd(kWaitMs);
}

ScriptedServer::ScriptedServer(Script run)
    : server(std::make_unique<QTcpServer>()), script(std::move(run)) {
    if (!server->listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1: %s", qPrintable(server->errorString()));
    port = server->serverPort();
    QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] {
        // One newConnection signal may stand for several waiting clients, hence the loop. `seen`
        // and `clientClosed` are shared by all connections and start over with each new one.
        while (QTcpSocket *peer = server->nextPendingConnection()) {
            this->peer = peer;
            seen.clear();
            clientClosed = false;
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer] {
                seen += peer->readAll();
                script(peer, seen);
            });
            QObject::connect(peer, &QTcpSocket::disconnected, peer, [this, peer] {
                clientClosed = true;
                // Deletion is put off because the socket is still emitting this signal. The
                // QPointer member turns null once it is gone.
                peer->deleteLater();
            });
            // The call with nothing seen lets the script speak first. It comes after the handlers
            // are connected, so a script that closes the socket at once is noticed too.
            script(peer, seen);
        }
    });
}

// Defined here, where QTcpServer is a complete type, as the unique_ptr needs to delete it.
ScriptedServer::~ScriptedServer() = default;

// A 0xff inside the value is sent twice, or the client would take it for the start of a Telnet
// command. Code 101 with 9600 (00 00 25 80) gives ff fa 2c 65 00 00 25 80 ff f0.
QByteArray ComPortBytes(unsigned char code, const QByteArray &value) {
    QByteArray doubled;
    for (const char byte : value) {
        doubled.append(byte);
        if (byte == '\xff')
            doubled.append(byte);
    }
    return QByteArray("\xff\xfa\x2c", 3) + char(code) + doubled + QByteArray("\xff\xf0", 2);
}

QByteArray ComPortAnswers(quint32 baud, unsigned char dataBits, unsigned char parity,
                          unsigned char stopBits, unsigned char control) {
    // The speed goes out as four bytes, highest first: 115200 is 00 01 c2 00. The answer codes are
    // the client's 1 to 5 plus 100.
    QByteArray speed;
    for (const int shift : {24, 16, 8, 0})
        speed.append(char(baud >> shift));
    return ComPortBytes(101, speed) + ComPortBytes(102, QByteArray(1, char(dataBits))) +
           ComPortBytes(103, QByteArray(1, char(parity))) +
           ComPortBytes(104, QByteArray(1, char(stopBits))) +
           ComPortBytes(105, QByteArray(1, char(control)));
}

namespace {
// Whether the client has sent its five settings yet.
bool sentTheSettings(const QByteArray &seen) {
    // Looks only for the start of command 5, flow control, the last of the five.
    return seen.contains(QByteArray("\xff\xfa\x2c\x05", 4));
}
} // namespace

// The mark that the answers went out is a property of the socket, so every new connection starts
// without it and the script needs no state of its own. ff fd 2c is IAC DO COM-PORT-OPTION.
bool AnswerTheSettingsOnce(QTcpSocket *peer, const QByteArray &seen, const QByteArray &answers) {
    if (seen.isEmpty())
        peer->write(QByteArray::fromHex("fffd2c"));
    if (!sentTheSettings(seen) || peer->property("answered").toBool())
        return false;
    peer->setProperty("answered", true);
    peer->write(answers);
    return true;
}

// Listens before the thread starts, so `port` is valid when the constructor returns and a client
// may connect at once: the system queues it until the thread accepts. getsockname() has to follow
// bind(), which replaces port 0 by a real one.
ThreadedServer::ThreadedServer(Script script, int receiveBuffer) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // A receive buffer set before listening is the one that the connection
    // gets, and its window is scaled for it.
    if (listener < 0 ||
        (receiveBuffer && ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                                       sizeof receiveBuffer) != 0) ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size) != 0 ||
        ::listen(listener, 1) != 0)
        qFatal("cannot listen on 127.0.0.1");
    port = ntohs(at.sin_port);
    thread = std::thread([this, script = std::move(script)] {
        pollfd waiting{listener, POLLIN, 0};
        // The bound on this wait lets the destructor's join() return even when no client ever
        // comes.
        if (::poll(&waiting, 1, kWaitMs) != 1)
            return;
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        connected = true;
        script(peer);
        ::close(peer);
    });
}

ThreadedServer::~ThreadedServer() {
    // Joined first, since the thread may still be polling or accepting on the listener.
    thread.join();
    ::close(listener);
}

namespace {
// Waits for the socket to be readable within the deadline.
bool readable(int socket, const QDeadlineTimer &until) {
    pollfd one{socket, POLLIN, 0};
    // A closed or failed connection counts as readable as well; the recv() that follows tells the
    // difference. Past the deadline the wait is 0, which still reports what has already arrived.
    return ::poll(&one, 1, int(qMax<qint64>(0, until.remainingTime()))) == 1;
}
} // namespace

QByteArray ReadFrom(int socket, qsizetype most, int timeoutMs) {
    const QDeadlineTimer until(timeoutMs);
    QByteArray got;
    while (got.size() < most && readable(socket, until)) {
        char chunk[4096];
        const ssize_t read =
            ::recv(socket, chunk, size_t(qMin<qsizetype>(sizeof chunk, most - got.size())), 0);
        if (read <= 0)
            break;
        got.append(chunk, qsizetype(read));
    }
    return got;
}

QByteArray ReadToEnd(int socket, int timeoutMs, bool *ended) {
    const QDeadlineTimer until(timeoutMs);
    QByteArray got;
    bool end = false;
    while (!end && readable(socket, until)) {
        char chunk[4096];
        const ssize_t read = ::recv(socket, chunk, sizeof chunk, 0);
        if (read > 0)
            got.append(chunk, qsizetype(read));
        // A receive error, such as a reset, counts as the end just like an orderly close.
        end = read <= 0;
    }
    if (ended)
        *ended = end;
    return got;
}

bool WriteTo(int socket, const QByteArray &bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        // send() may take only a part, so the loop goes on from there. MSG_NOSIGNAL turns a write
        // to a closed connection into an error instead of a SIGPIPE, which would end the test
        // program. There is no time limit: it blocks while the client does not read.
        const ssize_t wrote =
            ::send(socket, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        at += wrote;
    }
    return true;
}

bool AnswerTheSetUp(int socket, int timeoutMs) {
    if (!WriteTo(socket, QByteArray::fromHex("fffd2c")))
        return false;
    const QDeadlineTimer until(timeoutMs);
    QByteArray seen;
    while (!seen.contains(QByteArray("\xff\xfa\x2c\x05\x01\xff\xf0"))) {
        // Reads byte by byte so as to stop right at the end of the last setting: what the client
        // sends after it is left for the script's own reads.
        const QByteArray more = ReadFrom(socket, 1, int(qMax<qint64>(1, until.remainingTime())));
        if (more.isEmpty())
            return false;
        seen += more;
    }
    // In RFC 2217 parity 1 is none, and control 1 is no flow control.
    return WriteTo(socket, ComPortAnswers(9600, 8, 1, 1, 1));
}
