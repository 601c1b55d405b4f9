#include "DisplayLine.h"

#include "TerminalPanel.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

DisplayLine::DisplayLine(QObject *parent) : QObject(parent) {}

DisplayLine::~DisplayLine() {
    delete notifier;
    if (master >= 0)
        ::close(master);
    if (terminal >= 0)
        ::close(terminal);
}

bool DisplayLine::Open(QString *error) {
    char name[256] = {};
    if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("cannot make a pseudo-terminal: ") +
                 QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Neither end goes to the program: it opens the terminal side by its name.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    path = QString::fromLocal8Bit(name);
    notifier = new QSocketNotifier(master, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &DisplayLine::ReadAvailable);
    return true;
}

void DisplayLine::ReadAvailable() {
    if (master < 0)
        return;
    QByteArray got;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!got.isEmpty())
        emit Arrived(got);
}

bool ByteLog::Open(const QString &fileName, QString *error) {
    file.setFileName(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the log %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

void ByteLog::Write(const QByteArray &bytes) {
    if (!file.isOpen())
        return;
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                         QLatin1Char(' ') + HexBytes(bytes) + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.flush();
}
