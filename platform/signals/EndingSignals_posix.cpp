/*
 * The handler stores the signal's number and writes it as one byte to a pipe; a socket notifier on
 * the read end then emits it from the event loop. The pipe, the caught flags and the saved actions
 * belong to the process, not to an instance. The destructor restores the actions but leaves the
 * pipe open, so a later Catch reuses it.
 */
#include "EndingSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t lastSignal = 0;

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};
// Which of kEndingSignals this program handles; the others were ignored when
// it started and stay so.
bool caught[std::size(kEndingSignals)] = {};
struct sigaction previous[std::size(kEndingSignals)];

// Runs in signal context, so only async-signal-safe work belongs here: no allocation and no Qt
// call.
void onEndingSignal(int number) {
    // write() may change errno under whatever the handler interrupted.
    const int saved = errno;
    lastSignal = number;
    const auto byte = static_cast<unsigned char>(number);
    // The pipe does not block: when full, the byte is lost, but lastSignal still has the number.
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void restoreDefaults() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (caught[i]) {
            ::sigaction(kEndingSignals[i], &previous[i], nullptr);
            caught[i] = false;
        }
}
} // namespace

void EndingSignals::Catch() {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (caught[i])
            continue;
        // A null new action only queries, so the earlier action is saved before the handler
        // replaces it.
        if (::sigaction(kEndingSignals[i], nullptr, &previous[i]) != 0 ||
            previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        caught[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
}

bool EndingSignals::Catching() {
    for (const bool each : caught)
        if (each)
            return true;
    return false;
}

EndingSignals::EndingSignals(QObject *parent) : QObject(parent) {
    Catch();
    if (signalPipe[0] < 0)
        return;
    // Level-triggered: a signal that came before this instance is read at once.
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        // Empties the pipe; the read that finds nothing returns -1 and ends the loop.
        while (::read(signalPipe[0], &number, 1) == 1)
            emit Received(number);
    });
}

EndingSignals::~EndingSignals() {
    restoreDefaults();
}

int EndingSignals::Last() {
    return lastSignal;
}

void EndingSignals::RaiseLast() {
    if (!lastSignal)
        return;
    restoreDefaults();
    // The restored action may itself be a handler, which could let the process live on.
    std::signal(lastSignal, SIG_DFL);
    std::raise(lastSignal);
}
