#include "SocketDrop.h"

#include <sys/socket.h>

void DiscardUnsentOnClose(qintptr descriptor) {
    if (descriptor < 0)
        return;
    const linger now{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

void EndOutput(qintptr descriptor) {
    if (descriptor >= 0)
        ::shutdown(int(descriptor), SHUT_WR);
}
