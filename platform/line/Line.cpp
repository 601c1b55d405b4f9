#include "Line.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <QPointer>

Line::Line(QObject *owner) : QObject(owner) {}

Line::~Line() = default;

namespace {
// How long a send that may be stopped waits before it asks again.
constexpr qint64 kStopLookMs = 20;
} // namespace

bool WriteWithin(QIODevice &device, const QByteArray &bytes, const QDeadlineTimer &deadline,
                 const std::function<bool(bool wrote)> &carryOn, const StopAsked &stop) {
    QPointer<QIODevice> sending = &device;
    if (device.write(bytes) != bytes.size())
        return false;
    // A wait returns after the first bytes have left; go on until all are out.
    while (sending && sending->bytesToWrite() > 0) {
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        qint64 wait = qMax<qint64>(1, deadline.remainingTime());
        if (stop)
            wait = qMin(wait, kStopLookMs);
        const bool wrote = sending->waitForBytesWritten(int(wait));
        if (!sending || !carryOn(wrote))
            return false;
    }
    return bool(sending);
}
