#include "Line.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <QPointer>

Line::Line(QObject *owner) : QObject(owner) {}

Line::~Line() = default;

bool WriteWithin(QIODevice &device, const QByteArray &bytes, const QDeadlineTimer &deadline,
                 const std::function<bool(bool wrote)> &carryOn) {
    QPointer<QIODevice> sending = &device;
    if (device.write(bytes) != bytes.size())
        return false;
    // A wait returns after the first bytes have left; go on until all are out.
    while (sending && sending->bytesToWrite() > 0) {
        if (deadline.hasExpired())
            return false;
        const bool wrote =
            sending->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        if (!sending || !carryOn(wrote))
            return false;
    }
    return bool(sending);
}
