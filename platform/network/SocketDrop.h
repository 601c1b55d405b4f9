// Where the systems differ for a network line.
#pragma once

#include <QtGlobal>

// The socket's close discards what the system still holds of its output and
// resets the connection, instead of delivering it later.
void DiscardUnsentOnClose(qintptr descriptor);
// Ends the socket's output after what was written (the peer reads its end),
// while its input stays open.
void EndOutput(qintptr descriptor);
