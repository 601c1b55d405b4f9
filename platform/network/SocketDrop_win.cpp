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
