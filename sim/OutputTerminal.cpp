/*
 * Makes a pseudo-terminal pair and passes on, through Said, what is written to its terminal side.
 * Open has to succeed before ProgramSide is of use; from then on the notifier calls ReadAvailable,
 * which an owner may also call directly for the last output.
 */
#include "OutputTerminal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// What one turn of the event loop takes at most from a program that writes
// without end.
constexpr int kMostAtOnce = 64 * 1024;
} // namespace

OutputTerminal::OutputTerminal(QObject *parent) : QObject(parent) {}

OutputTerminal::~OutputTerminal() {
    // The notifier goes first, so that it does not watch a closed descriptor.
    delete notifier;
    if (master >= 0)
        ::close(master);
    if (terminal >= 0)
        ::close(terminal);
}

bool OutputTerminal::Open() {
    winsize size{};
    // Without a terminal on standard output, or with a width of 0, no size is passed on.
    const bool sized = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    if (::openpty(&master, &terminal, nullptr, nullptr, sized ? &size : nullptr) != 0) {
        lastError = QStringLiteral("cannot make a pseudo-terminal for the program's output: ") +
                    QString::fromLocal8Bit(std::strerror(errno));
        master = terminal = -1;
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &OutputTerminal::ReadAvailable);
    return true;
}

void OutputTerminal::ReadAvailable() {
    QByteArray got;
    char chunk[4096];
    // The limit is checked before each read, so a turn can pass it by less than one chunk. The
    // rest stays in the terminal and wakes the notifier again. With nothing waiting, the
    // non-blocking read fails and ends the loop.
    while (master >= 0 && got.size() < kMostAtOnce) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, int(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (!got.isEmpty())
        emit Said(got);
}
