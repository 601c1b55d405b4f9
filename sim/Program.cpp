/*
 * Works out which program to run on the display's device, runs it and reports its end. PlanLaunch
 * starts nothing: it returns a Launch whose error is set when no program was found, and Start
 * takes one that is good. Output reaches Said through the pseudo-terminal, or through a pipe if
 * that cannot be made, and Ended carries an exit code in the shell's manner.
 */
#include "Program.h"
#include "InstallPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// An executable in `besideDir` wins over one on PATH. The result is empty when neither exists, and
// `beside` tells which case it was.
QString findProgram(const QString &name, const QString &besideDir, bool *beside) {
    const QFileInfo there(QDir(besideDir).filePath(name));
    *beside = there.isFile() && there.isExecutable();
    if (*beside)
        return there.absoluteFilePath();
    return QStandardPaths::findExecutable(name);
}

} // namespace

Launch PlanLaunch(const QString &device, bool com2, const QStringList &command,
                  const QString &besideDir, const QList<std::pair<QString, QString>> &more) {
    Launch launch;
    launch.workingDirectory = QDir::currentPath();
    if (!command.isEmpty()) {
        launch.program = command.front();
        bool placed = false;
        for (QString argument : command.mid(1)) {
            // With device /dev/pts/3, "tio {}" and plain "tio" both give "tio /dev/pts/3": the
            // device is appended only if no argument held {} or one of the marks. It is filled in
            // after the marks, so that its own text is not searched for them.
            placed |= argument.contains(QLatin1String("{}"));
            for (const auto &[mark, text] : more) {
                placed |= argument.contains(mark);
                argument.replace(mark, text);
            }
            launch.arguments << argument.replace(QLatin1String("{}"), device);
        }
        if (!placed)
            launch.arguments << device;
        launch.name = QFileInfo(launch.program).fileName();
        return launch;
    }
    bool beside = false;
    const QString lcdrx = findProgram(QStringLiteral("lcdrx"), besideDir, &beside);
    if (lcdrx.isEmpty()) {
        launch.error = QStringLiteral("cannot find lcdrx beside lcdrx-sim or on PATH");
        return launch;
    }
    // lcdrx reads its lamp pictures from its working directory: they lie
    // beside the built program, and in the data folder once installed.
    if (beside) {
        launch.workingDirectory = besideDir;
        const QString installed = InstallPaths::Below(besideDir, InstallPaths::kDataFromProgram);
        // The data folder is taken only if the picture is missing beside the program and present
        // there; otherwise `besideDir` stays. An lcdrx found on PATH keeps the current directory.
        if (!QFileInfo::exists(QDir(besideDir).filePath(QStringLiteral("green.bmp"))) &&
            QFileInfo::exists(QDir(installed).filePath(QStringLiteral("green.bmp"))))
            launch.workingDirectory = installed;
    }
    launch.program = lcdrx;
    launch.arguments << (com2 ? QStringLiteral("--com2") : QStringLiteral("--com1")) << device;
    launch.name = QStringLiteral("lcdrx");
    return launch;
}

Program::Program(QObject *parent) : QObject(parent) {
    grace.setSingleShot(true);
    grace.setInterval(3000);
    connect(&grace, &QTimer::timeout, &process, &QProcess::kill);
    connect(&output, &OutputTerminal::Said, this, &Program::Said);
    connect(&process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Stopped so that the kill planned by Stop does not come after the end.
        grace.stop();
        // What it said last is shown before its ending is.
        output.ReadAvailable();
        // After a crash Qt on Unix gives the signal's number as the code, so a program ended by
        // SIGTERM, 15, is reported as 143.
        emit Ended(status == QProcess::CrashExit ? 128 + code : code);
    });
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors are left alone: after a crash finished follows and emits Ended, which would
        // come twice. A program that never started has no finished, so its end is told here, with
        // the shell's 127.
        if (error != QProcess::FailedToStart)
            return;
        emit Said(QStringLiteral("lcdrx-sim: cannot start %1: %2\n")
                      .arg(process.program(), process.errorString())
                      .toLocal8Bit());
        emit Ended(127);
    });
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [this] { emit Said(process.readAllStandardOutput()); });
}

void Program::Start(const Launch &launch, bool captureOutput) {
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setWorkingDirectory(launch.workingDirectory);
    // The program reads the simulator's own input, the terminal's keys: a
    // serial terminal started in the terminal panel is typed into there.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // Stays -1 when no capture is wanted or the terminal cannot be made; in the second case merged
    // pipes carry the output, read in the constructor's last connection.
    const int outputSide = captureOutput && output.Open() ? output.ProgramSide() : -1;
    process.setProcessChannelMode(captureOutput && outputSide < 0 ? QProcess::MergedChannels
                                                                  : QProcess::ForwardedChannels);
    // Runs in the child just before the program is executed, after Qt has set up the channels, so
    // dup2 replaces the forwarded ones. The copies stay open in the program, although the original
    // descriptor is closed on exec.
    process.setChildProcessModifier([outputSide] {
        // Should the simulator die without a chance to end it, the program goes too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (outputSide >= 0) {
            ::dup2(outputSide, STDOUT_FILENO);
            ::dup2(outputSide, STDERR_FILENO);
        }
    });
    process.start();
}

void Program::Stop() {
    // A repeated call does not put off the kill.
    if (!Running() || grace.isActive())
        return;
    // Asks first and returns without waiting: a program still running after 3 seconds is killed by
    // the timer, and Ended comes later in either case.
    process.terminate();
    grace.start();
}
