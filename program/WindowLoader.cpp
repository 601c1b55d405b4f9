#include "Console.h"
#include "EndingSignals.h"
#include "ModuleFinder.h"
#include "ProgramFolder.h"
#include "Window.h"

#include <QLibrary>

#include <cstdio>

namespace {
// The module's libraries (Qt Widgets, Qt Gui and theirs) look up their symbols
// in their own scope before the program's, as they would in a program linked
// with them: otherwise each of their thousands of lookups walks first through
// the twenty libraries of the program's Qt Core, some 3 % of the window's
// start-up. Nothing binds otherwise: the module shows no name but its entry,
// the program none but a few type records of the C++ library's own, which
// compare by name. AddressSanitizer refuses a module loaded so; there the
// order stays.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LCDRX_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(LCDRX_ADDRESS_SANITIZER)
constexpr QLibrary::LoadHints kLoadHints = {};
#else
constexpr QLibrary::LoadHints kLoadHints = QLibrary::DeepBindHint;
#endif

int heardBefore() {
    return EndingSignals::Last();
}
} // namespace

int RunWindow(int &argc, char **argv, const TPortDevices &devices) {
    TRunWindow *run = nullptr;
    QString why;
    const InstallPaths::ModuleFound found = InstallPaths::LoadModule(
        ProgramFolder(), QStringLiteral(LCDRX_WINDOW_MODULE_FILE),
        [&run](const QString &path, QString *reason) {
            // Never unloaded: the window's objects live until the program ends.
            QLibrary module(path);
            module.setLoadHints(kLoadHints);
            if (module.load())
                run = reinterpret_cast<TRunWindow *>(module.resolve(kRunWindow));
            if (!run)
                *reason = module.errorString();
            return run != nullptr;
        },
        &why);
    if (!run) {
        UseStartingConsole();
        // Where the window is a package of its own, beside the headless one,
        // a window that is not there is one not installed.
        const QString line =
            InstallPaths::kPartsInPackages && found == InstallPaths::ModuleFound::Missing
                ? QStringLiteral("lcdrx: the window is not installed: it is in the package "
                                 "lcdrx, beside lcdrx-cli; without it lcdrx runs script "
                                 "mode only (see lcdrx --help)\n")
                : QStringLiteral("lcdrx: the program's window (lcdrx-window) cannot be "
                                 "loaded (%1); reinstall lcdrx\n")
                      .arg(why);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        return 1;
    }
    const int status = run(argc, argv, devices, heardBefore);
    // A signal after the window let go of it is the program's again.
    EndingSignals::RaiseLast();
    return status;
}
