/*
 * Does through Winsock what a network line needs on a bare descriptor: a close that resets, an end
 * of output, and a timed read. How much is unacknowledged stays unknown here.
 */
#include "SocketDrop.h"

#include <winsock2.h>

void DiscardUnsentOnClose(qintptr descriptor) {
    if (descriptor == qintptr(INVALID_SOCKET) || descriptor < 0)
        return;
    linger now{};
    now.l_onoff = 1;
    now.l_linger = 0;
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&now),
                 sizeof now);
}

void EndOutput(qintptr descriptor) {
    if (descriptor != qintptr(INVALID_SOCKET) && descriptor >= 0)
        ::shutdown(SOCKET(descriptor), SD_SEND);
}

qint64 Unacknowledged(qintptr descriptor) {
    // Windows tells it only through its TCP statistics, per connection.
    Q_UNUSED(descriptor);
    // Not 0, which would claim that everything had been acknowledged.
    return -1;
}

PeerSaid ReadWithin(qintptr descriptor, int waitMs, QByteArray *bytes) {
    if (descriptor == qintptr(INVALID_SOCKET) || descriptor < 0)
        return PeerSaid::Broken;
    WSAPOLLFD one{};
    one.fd = SOCKET(descriptor);
    one.events = POLLRDNORM;
    const int ready = ::WSAPoll(&one, 1, waitMs);
    if (ready == SOCKET_ERROR)
        return PeerSaid::Broken;
    if (ready == 0)
        return PeerSaid::Nothing;
    // One call takes at most 4096 bytes; of 5000 waiting, 904 stay for the next.
    char chunk[4096];
    // Qt keeps its sockets non-blocking.
    const int got = ::recv(SOCKET(descriptor), chunk, int(sizeof chunk), 0);
    if (got > 0) {
        bytes->append(chunk, qsizetype(got));
        return PeerSaid::Data;
    }
    if (got == 0)
        return PeerSaid::Ended;
    // Nothing to read after all leaves the connection usable; other errors count as broken.
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? PeerSaid::Nothing : PeerSaid::Broken;
}
