// Where the systems differ for a network line.
#pragma once

#include <QtGlobal>

// The socket's close discards what the system still holds of its output and
// resets the connection, instead of delivering it later.
void DiscardUnsentOnClose(qintptr descriptor);
