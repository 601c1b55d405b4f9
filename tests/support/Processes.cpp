/*
 * Starts helper programs and reads what the system says about processes. The helpers rest on
 * QProcess: Child wraps one and gathers its output, PortHolder adds a first-line handshake to a
 * Child, and Sleeper polls /proc until its process has the expected shape. To run a child as
 * another account, AsAccount supplies the step between fork and exec, while the Reachable
 * functions supply copies that account can open. These copies share one temporary folder and one
 * table for the life of the test program. The functions at the end parse /proc afresh on every
 * call, so their answers are snapshots.
 */
#include "Processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

Child::Child(const QString &program, const QStringList &arguments, const QString &workingDir,
             const QProcessEnvironment &environment, ErrorChannel errors,
             const std::function<void()> &inChild) {
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.setProcessChannelMode(errors == ForwardErrors ? QProcess::ForwardedErrorChannel
                                                          : QProcess::SeparateChannels);
    // The modifier runs in the forked child before exec, so it has to be set before start().
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(program, arguments);
    process.waitForStarted(10000);
}

// Blocks for up to 10 s after SIGTERM and up to 10 s more after SIGKILL. The last wait also reaps
// the process, so no zombie is left behind.
Child::~Child() {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(10000);
}

bool Child::WaitForEnd(int timeoutMs) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

// -1 while it still runs. After a crash QProcess gives the signal number as the exit code on Unix,
// so SIGKILL (9) becomes 137.
int Child::Status() const {
    if (process.state() != QProcess::NotRunning)
        return -1;
    return process.exitStatus() == QProcess::CrashExit ? 128 + process.exitCode()
                                                       : process.exitCode();
}

// `output` only grows and is never trimmed: ReadLine() keeps its position in it as an index, and
// lines it has handed out still show up here.
QByteArray Child::Output() {
    // Whatever waits in the pipe, also where no event loop has run to read it.
    while (process.state() == QProcess::Running && process.waitForReadyRead(0)) {
    }
    output += process.readAllStandardOutput();
    return output;
}

QByteArray Child::Errors() {
    while (process.state() == QProcess::Running && process.waitForReadyRead(0)) {
    }
    errors += process.readAllStandardError();
    return errors;
}

// Searches before it looks at the clock or the state, so a line already buffered is found even
// with a timeout of 0 or after the program has ended. With "open\nab" the first call returns
// "open" and sets lineStart to 5; the next waits, as "ab" has no line end yet. Such an unfinished
// line is left for Output(). An empty line and a timeout look the same to the caller.
QByteArray Child::ReadLine(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qsizetype end = Output().indexOf('\n', lineStart);
        if (end >= 0) {
            const QByteArray line = output.mid(lineStart, end - lineStart);
            lineStart = end + 1;
            return line;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || process.state() == QProcess::NotRunning)
            return {};
        process.waitForReadyRead(int(left));
    }
}

std::function<void()> AsAccount(uid_t uid, gid_t gid) {
    return [uid, gid] {
        // The order matters: setuid() comes last because it gives up the privilege that
        // setgroups() and setgid() need.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
    };
}

namespace {
// Made on first use; removed with what it holds when the test program ends.
QTemporaryDir &reachableFolder() {
    // QTemporaryDir makes its folder for the owner alone (0700), so it is opened to the others
    // once, by the static initialiser below.
    static QTemporaryDir folder(QStringLiteral("/tmp/lcdrx-reachable-XXXXXX"));
    static const bool opened =
        folder.isValid() && ::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0;
    Q_UNUSED(opened);
    return folder;
}

// Copies each file once. The table is needed because QFile::copy does not overwrite: a second copy
// to the same name would fail. On failure the original path is returned and not remembered.
QString reachableCopy(const QString &file, mode_t mode) {
    static QHash<QString, QString> copies;
    if (copies.contains(file))
        return copies.value(file);
    const QString copy = reachableFolder().filePath(QFileInfo(file).fileName());
    if (!QFile::copy(file, copy) || ::chmod(QFile::encodeName(copy).constData(), mode) != 0)
        return file;
    copies.insert(file, copy);
    return copy;
}
} // namespace

QString FindProgram(const QString &name) {
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(
        name,
        {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

QString ReachableByAll(const QString &program) {
    // The modules that lcdrx loads lie beside it in the build tree.
    const QDir folder = QFileInfo(program).dir();
    // The copies keep their file names and share one folder, so the modules lie beside the copied
    // program too.
    for (const QString &module : folder.entryList({QStringLiteral("lcdrx-*.so")}, QDir::Files))
        reachableCopy(folder.filePath(module), 0755);
    return reachableCopy(program, 0755);
}

QProcessEnvironment ReachableEnvironment(QProcessEnvironment environment) {
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    QString options = environment.value(QStringLiteral("LSAN_OPTIONS"));
    // Captures the path up to the next ':', so in "suppressions=/src/a.supp:max_leaks=5" only
    // /src/a.supp is exchanged for its copy and the other options stay.
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    const QRegularExpressionMatch found = suppressions.match(options);
    if (found.hasMatch()) {
        options.replace(found.capturedStart(1), found.capturedLength(1),
                        reachableCopy(found.captured(1), 0644));
        environment.insert(QStringLiteral("LSAN_OPTIONS"), options);
    }
    return environment;
}

// Returns once the helper has written its first line, or after 10 s with an empty answer.
// `program` is declared before `answer` and so is already running when its line is read.
PortHolder::PortHolder(const QString &device, const QString &how,
                       const std::function<void()> &inChild)
    : program(inChild ? ReachableByAll(QStringLiteral(HOLD_PORT_PROGRAM))
                      : QStringLiteral(HOLD_PORT_PROGRAM),
              how.isEmpty() ? QStringList{device} : QStringList{how, device}, QString(),
              inChild ? ReachableEnvironment({}) : QProcessEnvironment(), Child::ForwardErrors,
              inChild),
      answer(QString::fromLatin1(program.ReadLine(10000))) {}

// End of input is the helper's cue to leave by itself; if it has not done so in 10 s, Child's
// destructor ends it.
PortHolder::~PortHolder() {
    program.CloseInput();
    program.WaitForEnd(10000);
}

// `exec` lets sleep take over the shell's process, so Pid() names sleep itself. The device arrives
// as $0, which spares it any quoting, and <> opens it for reading and writing as descriptor 0.
Sleeper::Sleeper(const QString &device) {
    if (device.isEmpty())
        process.start(QStringLiteral("sleep"), {QStringLiteral("300")});
    else
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec sleep 300 <>\"$0\""), device});
    if (!process.waitForStarted())
        return;
    const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
    QElapsedTimer clock;
    clock.start();
    while (!ready && clock.elapsed() < 10000) {
        QFile comm(proc + QStringLiteral("comm"));
        // Until exec is done, comm shows another name. The link in /proc holds the resolved path,
        // so `device` must be given that way, not as a symbolic link.
        ready = comm.open(QIODevice::ReadOnly) && comm.readAll() == "sleep\n" &&
                (device.isEmpty() || QFile::symLinkTarget(proc + QStringLiteral("fd/0")) == device);
        if (!ready)
            QThread::msleep(10);
    }
}

Sleeper::~Sleeper() {
    process.kill();
    process.waitForFinished();
}

QProcessEnvironment WithoutDesktop() {
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        bare.remove(QLatin1String(name));
    return bare;
}

QStringList CommandLineOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList words;
    for (const QByteArray &word : file.readAll().split('\0'))
        words << QString::fromLocal8Bit(word);
    // Each argument ends in a NUL, so "a\0b\0" splits into "a", "b" and an empty word. Only that
    // one is dropped; a real empty last argument stays.
    if (!words.isEmpty() && words.last().isEmpty())
        words.removeLast();
    const QString emulator = QString::fromLocal8Bit(LCDRX_EMULATOR_COMMAND).section(' ', 0, 0);
    if (!emulator.isEmpty() && words.value(0) == emulator) {
        // qemu -E NAME=VALUE -0 ARGV0 PROGRAM ARGUMENTS...
        words.removeFirst();
        // Takes each option together with its value, and stops at the first word without a dash:
        // the program.
        while (words.size() >= 2 && words.first().startsWith(QLatin1Char('-'))) {
            words.removeFirst();
            words.removeFirst();
        }
    }
    return words;
}

long ResidentKiB(qint64 pid) {
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool Alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold spaces or ')', so the state is found from the last
    // ')'. In "42 (sh) Z 1" that is at 6, and the state at 8.
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

bool Catches(qint64 pid, int number) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
    return false;
}
