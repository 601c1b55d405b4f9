// lcdrx's rfc2217:// line against a device server on 127.0.0.1 that sends the
// input in two parts (the first byte says how long the first is), waits each
// time until the line has taken all of it in, and goes: its Telnet
// layer and option handling as a real connection brings them, in whatever
// pieces the system delivers. Each connection ends in exactly one outcome,
// the display's data is never more than was sent, and the line's answers stay
// in proportion to the requests.
#include "NetworkLine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {
QTcpServer *server = nullptr;
// What the line sends of its own: its offers and the five settings.
constexpr qsizetype kOwnBytes = 15 + 5 * 10;

// Bytes the system holds for a socket that it has not read yet.
int unread(const QTcpSocket *socket) {
    int count = 0;
    return ::ioctl(int(socket->socketDescriptor()), FIONREAD, &count) == 0 ? count : 0;
}

// Nothing on its way between the two ends, nothing left for the line to read.
bool quiet(const QTcpSocket *peer, const QTcpSocket *end) {
    return peer->bytesToWrite() == 0 && unread(peer) == 0 && end->bytesToWrite() == 0 &&
           end->bytesAvailable() == 0 && unread(end) == 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static int count = 1;
    static char name[] = "fuzz_network_line";
    static char *arguments[] = {name, nullptr};
    new QCoreApplication(count, arguments);
    server = new QTcpServer;
    if (!server->listen(QHostAddress::LocalHost, 0))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));
    // The second, once the line has answered the first: what a server sends
    // after the line is set up.
    const QByteArrayList parts{input.left(bytes[0]), input.mid(bytes[0])};
    QByteArray answered;
    QByteArray received;
    int outcomes = 0;
    QPointer<QTcpSocket> peer;
    {
        NetworkLine line;
        QObject::connect(&line, &NetworkLine::Failed, [&] { ++outcomes; });
        QObject::connect(&line, &NetworkLine::Lost, [&] { ++outcomes; });
        QObject::connect(&line, &NetworkLine::Received,
                         [&](const QByteArray &data) { received += data; });
        NetworkAddress address;
        address.kind = NetworkAddress::Rfc2217;
        address.host = QStringLiteral("127.0.0.1");
        address.port = server->serverPort();
        line.Open(address, 3000);
        while (!server->hasPendingConnections() && outcomes == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (outcomes == 0) {
            peer = server->nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [&] { answered += peer->readAll(); });
            const auto *end = line.findChild<QTcpSocket *>();
            for (const QByteArray &part : parts) {
                peer->write(part);
                while (outcomes == 0 && end && end->state() == QAbstractSocket::ConnectedState &&
                       !quiet(peer, end))
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                // What the line made of them (opened, perhaps) before the next.
                QCoreApplication::processEvents();
            }
            // Reset rather than closed, so that no connection lingers in
            // TIME_WAIT: thousands a second would use up the local ports.
            const linger reset{1, 0};
            ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                         sizeof reset);
            peer->abort();
        }
        while (outcomes == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Anything still queued would be a second outcome.
        QCoreApplication::processEvents();
    }
    delete peer;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (outcomes != 1 || received.size() > input.size() ||
        answered.size() > kOwnBytes + 3 * input.size())
        std::abort();
    return 0;
}
