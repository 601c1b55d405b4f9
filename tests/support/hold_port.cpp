// Another program that holds a port: opens the device named on its command
// line, says "open" or "refused", and keeps it until its input closes.
//   hold_port DEVICE          as this program opens a port
//   hold_port --flock DEVICE  as tools that lock with flock (tio, picocom)
//   hold_port --excl DEVICE   opened, then the terminal's exclusive flag set
//   hold_port --open DEVICE   a plain open, which the exclusive flag refuses
//   hold_port --lock-folder=DIR DEVICE  as this program, its lock files in DIR
//   hold_port --make-pty      makes a pseudo-terminal (openpty), holds both
//                             ends and sets the exclusive flag on its terminal
//                             side; says "open PATH"
#include "CommPortDriver.h"
#include "PortLock.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
bool openPlain(const char *device, const char *mode) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    if (std::strcmp(mode, "--flock") == 0)
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (std::strcmp(mode, "--excl") == 0)
        return ::ioctl(fd, TIOCEXCL) == 0;
    return true;
}

void waitForEndOfInput() {
    while (std::getchar() != EOF) {
    }
}

// As a program that makes a pseudo-terminal for another to use, and keeps
// its terminal side to itself.
int makePty() {
    int master = -1;
    int terminal = -1;
    char name[256] = {};
    const bool made = ::openpty(&master, &terminal, name, nullptr, nullptr) == 0 &&
                      ::ioctl(terminal, TIOCEXCL) == 0;
    if (made)
        std::printf("open %s\n", name);
    else
        std::puts("refused");
    std::fflush(stdout);
    waitForEndOfInput();
    return made ? 0 : 1;
}
} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--make-pty") == 0)
        return makePty();
    int first = 1;
    const char kLockFolder[] = "--lock-folder=";
    if (argc == 3 && std::strncmp(argv[1], kLockFolder, sizeof kLockFolder - 1) == 0) {
        PortLock::UseLockFolderForTests(QString::fromLocal8Bit(argv[1] + sizeof kLockFolder - 1));
        first = 2;
    }
    const int given = argc - first;
    if (given != 1 && given != 2)
        return 2;
    const char *device = argv[argc - 1];
    std::unique_ptr<TCommPortDriver> driver;
    bool open = false;
    if (given == 1) {
        TPortDevices devices;
        devices.Name(pnCOM1, QString::fromLocal8Bit(device));
        driver = std::make_unique<TCommPortDriver>(nullptr, devices);
        open = driver->Open();
    } else {
        open = openPlain(device, argv[first]);
    }
    std::puts(open ? "open" : "refused");
    std::fflush(stdout);
    waitForEndOfInput();
    return open ? 0 : 1;
}
