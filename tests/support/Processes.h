// The programs a test starts: the built program, the virtual display, another
// program that holds a port. Each is ended when it goes out of scope.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

class Child {
public:
    enum ErrorChannel { ForwardErrors, KeepErrors };
    // Started at once. Its standard output is kept for Output() and
    // ReadLine(); its standard error goes to the test's own, or is kept for
    // Errors(). An empty environment is the test's own.
    Child(const QString &program, const QStringList &arguments,
          const QString &workingDir = QString(), const QProcessEnvironment &environment = {},
          ErrorChannel errors = ForwardErrors, const std::function<void()> &inChild = {});
    // Asks it to end (SIGTERM), and makes it after a grace time.
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    qint64 Pid() const { return process.processId(); }
    bool Running() const { return process.state() != QProcess::NotRunning; }
    // Waits for it to end; false when it did not within the time.
    bool WaitForEnd(int timeoutMs);
    // Its exit code, or 128 + the signal that ended it, as a shell reports it.
    int Status() const;
    // Everything it wrote to standard output so far.
    QByteArray Output();
    // Everything it wrote to standard error, when kept.
    QByteArray Errors();
    // The next line it writes (without its line end), or empty after the time.
    QByteArray ReadLine(int timeoutMs);
    // Writes to its standard input.
    void Input(const QByteArray &bytes) {
        process.write(bytes);
        process.waitForBytesWritten(5000);
    }
    // Its standard input reaches end of file.
    void CloseInput() { process.closeWriteChannel(); }

private:
    QProcess process;
    QByteArray output;
    QByteArray errors;
    qsizetype lineStart = 0;
};

// Where a helper program lies: on PATH, or else in the system's sbin folders,
// where Debian keeps daemons such as ser2net and an ordinary user's PATH does
// not look. Empty when neither has it.
QString FindProgram(const QString &name);

// Runs in the child before it starts its program: the child becomes the
// account `uid` with only the group `gid`, as a user who has not logged in
// again since being added to another group; it ends with status 3 if it cannot.
std::function<void()> AsAccount(uid_t uid, gid_t gid);

// A copy of `program`, with the modules beside it, that every account can
// reach and run, in a folder of its own under /tmp (mode 755) that goes when
// the test ends: the checkout may lie in a folder that other accounts cannot
// enter (root's home). The environment for such a child: the sanitizers'
// suppressions are copied there too.
QString ReachableByAll(const QString &program);
QProcessEnvironment ReachableEnvironment(QProcessEnvironment environment);

// Another program that opens the device and holds it until it goes out of
// scope, as a terminal program would: as this program does, or by one
// convention alone (hold_port's options: --flock, --lock-file ...). With
// `inChild` (another account), it runs from a copy that account can reach.
struct PortHolder {
    explicit PortHolder(const QString &device, const QString &how = {},
                        const std::function<void()> &inChild = {});
    ~PortHolder();
    Child program;
    // "open" or "refused".
    QString answer;
};

// A live process that a lock file can name, as a terminal program would have
// written it: `sleep`, with `device` open as its input when one is given.
// Ready once it runs as `sleep` with the device open (false if it did not in
// time); killed when it goes out of scope.
struct Sleeper {
    explicit Sleeper(const QString &device = {});
    ~Sleeper();
    Sleeper(const Sleeper &) = delete;
    Sleeper &operator=(const Sleeper &) = delete;
    qint64 Pid() const { return process.processId(); }
    QProcess process;
    bool ready = false;
};

// The test's environment with no desktop in it: neither X nor Wayland, and no
// Qt platform chosen.
QProcessEnvironment WithoutDesktop();

// Whether the suites run under an emulator: a cross build's, under qemu-user,
// where the system sees the emulator's signal handling, not the program's.
inline bool UnderEmulator() {
    return sizeof(LCDRX_EMULATOR_COMMAND) > 1;
}

// A process's command line as the system has it (/proc/PID/cmdline). Under
// qemu-user (a cross build's suites) without the emulator and its options in
// front, so that it starts with the program as it was started.
QStringList CommandLineOf(qint64 pid);

// Whether a process has a handler of its own for the signal, as the program
// has from its first line on (/proc tells: SigCgt, a mask in hex).
bool Catches(qint64 pid, int number);

// Whether a process's resident size measures the program: not under
// AddressSanitizer, whose allocator's quarantine holds freed buffers for a
// while (on Debian 13 it grew by 2.6-11 MiB in the suites with nothing kept),
// nor under qemu-user, whose own memory it includes (111 MiB over a hundred
// port changes, where natively under 1 MiB). Bounds on it hold in the plain
// native builds; leaks are LeakSanitizer's to find.
inline bool ResidentSizeMeasuresTheProgram() {
#ifdef __SANITIZE_ADDRESS__
    return false;
#else
    return !UnderEmulator();
#endif
}

// Resident memory of a process (this one for 0), in KiB; -1 if unknown.
long ResidentKiB(qint64 pid = 0);
// Running or stopped; neither gone nor a zombie that nobody has reaped yet.
bool Alive(qint64 pid);
