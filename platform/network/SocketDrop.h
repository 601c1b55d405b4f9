// Where the systems differ for a network line.
#pragma once

#include <QByteArray>
#include <QtGlobal>

// The socket's close discards what the system still holds of its output and
// resets the connection, instead of delivering it later.
void DiscardUnsentOnClose(qintptr descriptor);
// Ends the socket's output after what was written (the peer reads its end),
// while its input stays open.
void EndOutput(qintptr descriptor);
// Bytes written that the peer's system has not acknowledged yet, sent or
// still queued; -1 where the system does not tell.
qint64 Unacknowledged(qintptr descriptor);

enum class PeerSaid { Data, Nothing, Ended, Broken };
// Waits at most waitMs for the peer, reading the socket itself: what it sent
// (appended to *bytes), nothing yet, the end of its output in order, or a
// connection reset or otherwise broken.
PeerSaid ReadWithin(qintptr descriptor, int waitMs, QByteArray *bytes);
