/*
 * Works on a connected socket by its bare descriptor: how its close and its output end, what the
 * peer has yet to acknowledge, and what it says back.
 */
#include "SocketDrop.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

void DiscardUnsentOnClose(qintptr descriptor) {
    if (descriptor < 0)
        return;
    // Linger on with zero seconds makes the close a reset; otherwise the system would go on
    // sending in the background.
    const linger now{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

void EndOutput(qintptr descriptor) {
    if (descriptor >= 0)
        ::shutdown(int(descriptor), SHUT_WR);
}

qint64 Unacknowledged(qintptr descriptor) {
#ifdef TIOCOUTQ
    // On a TCP socket Linux counts what the peer has not acknowledged.
    int count = 0;
    if (descriptor >= 0 && ::ioctl(int(descriptor), TIOCOUTQ, &count) == 0)
        return count;
#endif
    Q_UNUSED(descriptor);
    return -1;
}

PeerSaid ReadWithin(qintptr descriptor, int waitMs, QByteArray *bytes) {
    if (descriptor < 0)
        return PeerSaid::Broken;
    // Errors and a hang-up wake poll unasked, so recv below is left to tell them apart.
    pollfd one{int(descriptor), POLLIN, 0};
    const int ready = ::poll(&one, 1, waitMs);
    if (ready < 0)
        return errno == EINTR ? PeerSaid::Nothing : PeerSaid::Broken;
    if (ready == 0)
        return PeerSaid::Nothing;
    char chunk[4096];
    // Not waiting here keeps waitMs the limit even if the data has gone since poll.
    const ssize_t got = ::recv(int(descriptor), chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
        bytes->append(chunk, qsizetype(got));
        return PeerSaid::Data;
    }
    if (got == 0)
        return PeerSaid::Ended;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? PeerSaid::Nothing
                                                                     : PeerSaid::Broken;
}
