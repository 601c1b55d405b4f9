/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal through a non-blocking pipe. The handler
 * stores the number and writes it as one byte; a socket notifier reads it back in the event loop,
 * where ordinary code may run. The pipe outlives the instance and serves a later one.
 */
#include "EndingSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
volatile std::sig_atomic_t lastSignal = 0;

#ifdef Q_OS_UNIX
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};

void onEndingSignal(int number) {
    // write() may change errno under whatever the handler interrupted.
    const int saved = errno;
    lastSignal = number;
    const auto byte = static_cast<unsigned char>(number);
    // With the pipe full, the write fails instead of blocking the handler; lastSignal already
    // holds the number.
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}
#endif
} // namespace

EndingSignals::EndingSignals(QObject *parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        // Reads until the pipe is empty, so signals that arrived close together are emitted one by
        // one.
        while (::read(signalPipe[0], &number, 1) == 1)
            emit Received(number);
    });
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kEndingSignals)
        ::sigaction(number, &action, nullptr);
#endif
}

EndingSignals::~EndingSignals() {
#ifdef Q_OS_UNIX
    for (const int number : kEndingSignals)
        std::signal(number, SIG_DFL);
#endif
}

int EndingSignals::Last() {
    return lastSignal;
}

void EndingSignals::RaiseLast() {
#ifdef Q_OS_UNIX
    if (!lastSignal)
        return;
    for (const int number : kEndingSignals)
        std::signal(number, SIG_DFL);
    std::raise(lastSignal);
#endif
}
