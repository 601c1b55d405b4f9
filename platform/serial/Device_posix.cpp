// Serial devices on Linux and the other Unix systems: a device is gone when
// its terminal hangs up; its output queue is asked until it is empty.
#include "SerialLine.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

bool SerialLine::DeviceGone(int) const {
    // A hung-up terminal reads as end of file, which Qt reports as a read
    // error with whatever errno was left over; ask the descriptor itself.
    if (!port)
        return false;
    pollfd state{int(port->handle()), POLLIN | POLLOUT, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The terminal's output queue, asked until it is empty: tcdrain would wait as
// long as a stopped line pleases, past any bound. What the UART's own FIFO
// still holds leaves within a few milliseconds, and close() waits for it.
bool SerialLine::DrainDevice(QSerialPort &device, int timeoutMs, const StopAsked &stop) {
    const QDeadlineTimer deadline{qint64(std::max(timeoutMs, 0))};
    for (;;) {
        int queued = 0;
        if (::ioctl(device.handle(), TIOCOUTQ, &queued) != 0)
            return true; // a device that keeps no count (a pipe, a socket) holds nothing back
        if (queued <= 0)
            return true;
        if (deadline.hasExpired() || (stop && stop()))
            return false;
        // About a millisecond a byte at 9600 baud, 8N1; looked at again at
        // least every 20 ms.
        const qint64 wait = std::min<qint64>({qint64(queued) + 1, 20, deadline.remainingTime()});
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(wait, 1)));
    }
}
