// Another program that holds a port: opens the device named on its command
// line, says "open" or "refused", and keeps it until its input closes.
//   hold_port DEVICE          as this program opens a port
//   hold_port --flock DEVICE  as tools that lock with flock (tio, picocom)
//   hold_port --excl DEVICE   opened, then the terminal's exclusive flag set
//   hold_port --open DEVICE   a plain open, which the exclusive flag refuses
#include "CommPortDriver.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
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
} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    const char *device = argv[argc - 1];
    std::unique_ptr<TCommPortDriver> driver;
    bool open = false;
    if (argc == 2) {
        TPortDevices devices;
        devices.Name(pnCOM1, QString::fromLocal8Bit(device));
        driver = std::make_unique<TCommPortDriver>(nullptr, devices);
        open = driver->Open();
    } else {
        open = openPlain(device, argv[1]);
    }
    std::puts(open ? "open" : "refused");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return open ? 0 : 1;
}
