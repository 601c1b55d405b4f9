/*
 * ptyshim.so: a pseudo-terminal has no modem lines, so the ioctls that read or
 * set them fail with ENOTTY there. CuteCom takes that failure for a broken
 * device and closes the port. Preloaded into CuteCom only, this answers those
 * ioctls on a terminal as a port with its lines idle would; every other call
 * goes to the C library unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    const int result = real(fd, request, arg);
    const int error = errno;
    if (result == 0 || (error != ENOTTY && error != EINVAL) || !isatty(fd)) {
        errno = error;
        return result;
    }
    switch (request) {
    case TIOCMGET:
        if (arg)
            *(int *)arg = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return 0;
    default:
        errno = error;
        return result;
    }
}
