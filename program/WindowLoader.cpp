#include "Console.h"
#include "EndingSignals.h"
#include "InstallPaths.h"
#include "ProgramFolder.h"
#include "Window.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <cstdio>

namespace {
int heardBefore() {
    return EndingSignals::Last();
}
} // namespace

int RunWindow(int &argc, char **argv, const TPortDevices &devices) {
    const QString programDir = ProgramFolder();
    // Installed, in the program's library folder; built or unpacked, beside it.
    const QStringList places{InstallPaths::Below(programDir, InstallPaths::kModulesFromProgram),
                             programDir};
    TRunWindow *run = nullptr;
    QString why;
    bool foundOne = false;
    for (const QString &place : places) {
        const QString file = QDir(place).filePath(QStringLiteral(LCDRX_WINDOW_MODULE_FILE));
        // Never unloaded: the window's objects live until the program ends.
        QLibrary module(file);
        if (module.load())
            run = reinterpret_cast<TRunWindow *>(module.resolve(kRunWindow));
        if (run)
            break;
        // Why a file that is there failed says more than where none is.
        const bool found = QFileInfo::exists(file);
        if (why.isEmpty() || (found && !foundOne))
            why = module.errorString();
        foundOne = foundOne || found;
    }
    if (!run) {
        UseStartingConsole();
        const QString line = QStringLiteral("lcdrx: the program's window (lcdrx-window) cannot "
                                            "be loaded (%1); reinstall lcdrx\n")
                                 .arg(why);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        return 1;
    }
    const int status = run(argc, argv, devices, heardBefore);
    // A signal after the window let go of it is the program's again.
    EndingSignals::RaiseLast();
    return status;
}
