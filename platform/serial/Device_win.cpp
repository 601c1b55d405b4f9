// Serial devices on Windows: a device is gone when the system says the
// resource is; the driver's output queue is asked until it is empty.
#include "SerialLine.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>

#include <windows.h>

bool SerialLine::DeviceGone(int error) const {
    return error == QSerialPort::ResourceError;
}

// The driver's output queue, asked until it is empty (FlushFileBuffers would
// wait without a bound).
bool SerialLine::DrainDevice(QSerialPort &device, int timeoutMs, const StopAsked &stop) {
    const QDeadlineTimer deadline{qint64(std::max(timeoutMs, 0))};
    for (;;) {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(device.handle(), &errors, &status))
            return true; // no queue to ask
        if (status.cbOutQue == 0)
            return true;
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        const qint64 wait =
            std::min<qint64>({qint64(status.cbOutQue) + 1, 20, deadline.remainingTime()});
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(wait, 1)));
    }
}
