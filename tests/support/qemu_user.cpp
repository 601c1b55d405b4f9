// Loaded (LD_PRELOAD) into every cross-built program that the tests run under
// qemu-user, where no binfmt_misc hands a program of the target's kind to the
// emulator. Two things qemu-user does not do for such a program:
//  - Qt starts processes with clone(CLONE_PIDFD), which qemu-user 7 refuses
//    with EINVAL after its waitid(P_PIDFD) probe succeeded: the probe is
//    answered ENOSYS here, so Qt forks as on a kernel without pidfds.
//  - A program of the target's kind that one of them starts (lcdrx-sim starting
//    lcdrx, a test starting lcdrx) goes to the kernel, which cannot run it: it
//    is started through the emulator, with this library loaded into it again.
// It also gives the process the program's name, in place of the emulator's.
// Its own LD_PRELOAD is taken out of the environment, so that the build
// machine's programs that these start (Xvfb, xdotool, sh) do not get it.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef LCDRX_QEMU
#error "LCDRX_QEMU names the emulator"
#endif

namespace {
#if defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#else
#error "a target that qemu-user runs"
#endif

constexpr long kPidfdIdType = 3; // P_PIDFD

std::string &ownPath() {
    static std::string path;
    return path;
}

__attribute__((constructor)) void loaded() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&loaded), &info) && info.dli_fname)
        ownPath() = info.dli_fname;
    ::unsetenv("LD_PRELOAD");
    // The system names the process after the emulator ("qemu-aarch64-st"),
    // where lcdrx names the holder of a port by that name: the program's own.
    ::prctl(PR_SET_NAME, program_invocation_short_name);
}

// An ELF file for this program's machine.
bool forTheTarget(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[20] = {};
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    if (got != ssize_t(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return false;
    return unsigned(header[18] | (header[19] << 8)) == kMachine; // e_machine, little-endian
}

using Execve = int (*)(const char *, char *const[], char *const[]);
Execve realExecve() {
    static const auto real = reinterpret_cast<Execve>(::dlsym(RTLD_NEXT, "execve"));
    return real;
}
} // namespace

extern "C" {

long syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &argument : a)
        argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_waitid && a[0] == kPidfdIdType) {
        errno = ENOSYS;
        return -1;
    }
    using Syscall = long (*)(long, ...);
    static const auto real = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int execve(const char *path, char *const argv[], char *const envp[]) {
    if (!forTheTarget(path) || ownPath().empty())
        return realExecve()(path, argv, envp);
    // A library that the starter asks for itself (a test's interposer) comes
    // after this one: qemu's -E would otherwise put this one in its place.
    std::string preload = "LD_PRELOAD=" + ownPath();
    for (char *const *variable = envp; variable && *variable; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) == 0 && (*variable)[11])
            preload += std::string(":") + (*variable + 11);
    std::vector<char *> words{const_cast<char *>(LCDRX_QEMU), const_cast<char *>("-E"),
                              const_cast<char *>(preload.c_str())};
    if (argv[0]) {
        words.push_back(const_cast<char *>("-0"));
        words.push_back(argv[0]);
    }
    words.push_back(const_cast<char *>(path));
    for (char *const *word = argv[0] ? argv + 1 : argv; *word; ++word)
        words.push_back(*word);
    words.push_back(nullptr);
    return realExecve()(LCDRX_QEMU, words.data(), envp);
}

int execv(const char *path, char *const argv[]) {
    return execve(path, argv, environ);
}
}
