// What a process asks of its terminals and of the lock folders, written down
// in the order asked, and one open held back on request: put before the C
// library, in a program (LD_PRELOAD of liblcdrx-calls.so) or in a test's own
// process (linked in). Nothing is changed about the calls themselves.
//
//   LCDRX_CALLS           a file that each call is appended to, one line each:
//                           open PATH FLAGS      a path below /dev or a lock file
//                           ioctl PATH NAME [= ANSWER] | failed
//                           tcsetattr PATH | tcdrain PATH | write PATH BYTES
//   LCDRX_HOLD_OPEN       a path: its first open waits until the file
//   LCDRX_HOLD_OPEN_MARK  (made then) is removed, at most 30 s
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
template <typename Function> Function real(const char *name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char *, int, ...);
using OpenAtFunction = int (*)(int, const char *, int, ...);
using IoctlFunction = int (*)(int, unsigned long, ...);
using TcsetattrFunction = int (*)(int, int, const struct termios *);
using TcdrainFunction = int (*)(int);
using WriteFunction = ssize_t (*)(int, const void *, size_t);

std::mutex &logLock() {
    static std::mutex lock;
    return lock;
}

thread_local bool inside = false;

void note(const char *line) {
    const char *log = std::getenv("LCDRX_CALLS");
    if (!log || !*log || inside)
        return;
    inside = true;
    static const auto openFile = real<OpenFunction>("open");
    static const auto writeFile = real<WriteFunction>("write");
    {
        const std::lock_guard<std::mutex> hold(logLock());
        const int fd = openFile(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeFile(fd, line, std::strlen(line));
            writeFile(fd, "\n", 1);
            ::close(fd);
        }
    }
    inside = false;
}

// The path that a descriptor stands for; empty when none below /dev.
bool deviceOf(int fd, char *path, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, size - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strncmp(path, "/dev/", 5) == 0;
}

bool watched(const char *path) {
    return path && (std::strncmp(path, "/dev/", 5) == 0 || std::strstr(path, "LCK.."));
}

void holdIfAsked(const char *path) {
    static std::atomic<bool> held{false};
    const char *hold = std::getenv("LCDRX_HOLD_OPEN");
    const char *mark = std::getenv("LCDRX_HOLD_OPEN_MARK");
    if (!hold || !mark || !path || std::strcmp(hold, path) != 0 || held.exchange(true))
        return;
    static const auto openFile = real<OpenFunction>("open");
    const int made = openFile(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0)
        ::close(made);
    struct stat there = {};
    for (int wait = 0; wait < 3000 && ::stat(mark, &there) == 0; ++wait) {
        const timespec tick{0, 10 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
}

void noteOpen(const char *path, int flags, int result) {
    if (!watched(path))
        return;
    char line[4200];
    std::snprintf(line, sizeof line, "open %s %s%s%s%s%s%s", path,
                  (flags & O_ACCMODE) == O_RDONLY   ? "O_RDONLY"
                  : (flags & O_ACCMODE) == O_WRONLY ? "O_WRONLY"
                                                    : "O_RDWR",
                  flags & O_CREAT ? "|O_CREAT" : "", flags & O_EXCL ? "|O_EXCL" : "",
                  flags & O_NOFOLLOW ? "|O_NOFOLLOW" : "", flags & O_NONBLOCK ? "|O_NONBLOCK" : "",
                  result < 0 ? " failed" : "");
    note(line);
}

const char *requestName(unsigned long request) {
    switch (request) {
    case TCSETS:
        return "TCSETS";
    case TCSETSW:
        return "TCSETSW";
    case TCSETSF:
        return "TCSETSF";
    case TCGETS:
        return "TCGETS";
    case TCSBRK:
        return "TCSBRK";
    case TCFLSH:
        return "TCFLSH";
    case TIOCOUTQ:
        return "TIOCOUTQ";
    case TIOCSERGETLSR:
        return "TIOCSERGETLSR";
    case TIOCEXCL:
        return "TIOCEXCL";
    case TIOCNXCL:
        return "TIOCNXCL";
    case TIOCMBIS:
        return "TIOCMBIS";
    case TIOCMBIC:
        return "TIOCMBIC";
    case TIOCMSET:
        return "TIOCMSET";
    case TIOCMGET:
        return "TIOCMGET";
    default:
        // The termios2 requests, by their numbers: their struct is the
        // kernel's own, which this file does not include.
        if (_IOC_TYPE(request) == 'T' && _IOC_NR(request) >= 0x2B && _IOC_NR(request) <= 0x2D)
            return _IOC_NR(request) == 0x2B   ? "TCSETS2"
                   : _IOC_NR(request) == 0x2C ? "TCSETSW2"
                                              : "TCSETSF2";
        return nullptr;
    }
}

int openWith(OpenFunction call, const char *path, int flags, va_list modes) {
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(modes, int) : 0;
    holdIfAsked(path);
    const int result = call(path, flags, mode);
    const int error = errno;
    noteOpen(path, flags, result);
    errno = error;
    return result;
}

int openAtWith(OpenAtFunction call, int at, const char *path, int flags, va_list modes) {
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(modes, int) : 0;
    holdIfAsked(path);
    const int result = call(at, path, flags, mode);
    const int error = errno;
    noteOpen(path, flags, result);
    errno = error;
    return result;
}
} // namespace

// Where off_t is 64 bits by default (Debian 13's armhf), the headers name open
// and openat open64 and openat64: the definitions of the two are those, and
// pass on to them.
#ifdef __USE_FILE_OFFSET64
constexpr const char *kOpen = "open64";
constexpr const char *kOpenAt = "openat64";
#else
constexpr const char *kOpen = "open";
constexpr const char *kOpenAt = "openat";
#endif

extern "C" {
int open(const char *path, int flags, ...) {
    static const auto call = real<OpenFunction>(kOpen);
    va_list modes;
    va_start(modes, flags);
    const int result = openWith(call, path, flags, modes);
    va_end(modes);
    return result;
}

#ifndef __USE_FILE_OFFSET64
int open64(const char *path, int flags, ...) {
    static const auto call = real<OpenFunction>("open64");
    va_list modes;
    va_start(modes, flags);
    const int result = openWith(call, path, flags, modes);
    va_end(modes);
    return result;
}
#endif

int openat(int at, const char *path, int flags, ...) {
    static const auto call = real<OpenAtFunction>(kOpenAt);
    va_list modes;
    va_start(modes, flags);
    const int result = openAtWith(call, at, path, flags, modes);
    va_end(modes);
    return result;
}

#ifndef __USE_FILE_OFFSET64
int openat64(int at, const char *path, int flags, ...) {
    static const auto call = real<OpenAtFunction>("openat64");
    va_list modes;
    va_start(modes, flags);
    const int result = openAtWith(call, at, path, flags, modes);
    va_end(modes);
    return result;
}
#endif

int ioctl(int fd, unsigned long request, ...) {
    static const auto call = real<IoctlFunction>("ioctl");
    va_list rest;
    va_start(rest, request);
    void *argument = va_arg(rest, void *);
    va_end(rest);
    const int result = call(fd, request, argument);
    const int error = errno;
    char path[4096];
    const char *name = requestName(request);
    if (name && deviceOf(fd, path, sizeof path)) {
        char line[4200];
        if (result != 0)
            std::snprintf(line, sizeof line, "ioctl %s %s failed", path, name);
        else if (request == TIOCOUTQ || request == TIOCSERGETLSR)
            std::snprintf(line, sizeof line, "ioctl %s %s = %d", path, name,
                          *static_cast<int *>(argument));
        else if (request == TCSBRK || request == TCFLSH)
            std::snprintf(line, sizeof line, "ioctl %s %s %ld", path, name,
                          long(reinterpret_cast<intptr_t>(argument)));
        else
            std::snprintf(line, sizeof line, "ioctl %s %s", path, name);
        note(line);
    }
    errno = error;
    return result;
}

int tcsetattr(int fd, int when, const struct termios *settings) {
    static const auto call = real<TcsetattrFunction>("tcsetattr");
    const int result = call(fd, when, settings);
    const int error = errno;
    char path[4096];
    if (deviceOf(fd, path, sizeof path)) {
        char line[4200];
        std::snprintf(line, sizeof line, "tcsetattr %s %s%s", path,
                      when == TCSANOW     ? "TCSANOW"
                      : when == TCSADRAIN ? "TCSADRAIN"
                                          : "TCSAFLUSH",
                      result != 0 ? " failed" : "");
        note(line);
    }
    errno = error;
    return result;
}

int tcdrain(int fd) {
    static const auto call = real<TcdrainFunction>("tcdrain");
    char path[4096];
    const bool device = deviceOf(fd, path, sizeof path);
    const int result = call(fd);
    const int error = errno;
    if (device) {
        char line[4200];
        std::snprintf(line, sizeof line, "tcdrain %s%s", path, result != 0 ? " failed" : "");
        note(line);
    }
    errno = error;
    return result;
}

ssize_t write(int fd, const void *bytes, size_t size) {
    static const auto call = real<WriteFunction>("write");
    const ssize_t result = call(fd, bytes, size);
    if (inside)
        return result;
    const int error = errno;
    char path[4096];
    if (result > 0 && deviceOf(fd, path, sizeof path) && std::strncmp(path, "/dev/pts/", 9) == 0) {
        char line[4200];
        std::snprintf(line, sizeof line, "write %s %zd", path, result);
        note(line);
    }
    errno = error;
    return result;
}
}
