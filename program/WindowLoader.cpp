#include "Console.h"
#include "EndingSignals.h"
#include "ModuleFinder.h"
#include "ProgramFolder.h"
#include "Window.h"

#include <QLibrary>

#include <cstdio>

namespace {
int heardBefore() {
    return EndingSignals::Last();
}
} // namespace

int RunWindow(int &argc, char **argv, const TPortDevices &devices) {
    TRunWindow *run = nullptr;
    QString why;
    InstallPaths::LoadModule(
        ProgramFolder(), QStringLiteral(LCDRX_WINDOW_MODULE_FILE),
        [&run](const QString &path, QString *reason) {
            // Never unloaded: the window's objects live until the program ends.
            QLibrary module(path);
            if (module.load())
                run = reinterpret_cast<TRunWindow *>(module.resolve(kRunWindow));
            if (!run)
                *reason = module.errorString();
            return run != nullptr;
        },
        &why);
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
