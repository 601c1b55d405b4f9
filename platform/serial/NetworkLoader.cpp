#include "InstallPaths.h"
#include "NetworkLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QStringList>

TNetworkLinkMade MakeNetworkLink() {
    // Loaded once for the process, and never unloaded: its links may live
    // until the program ends.
    static TMakeNetworkLink *make = nullptr;
    static QString error;
    if (!make && error.isEmpty()) {
        const QString programDir = QCoreApplication::applicationDirPath();
        // Installed, in the program's library folder; built or unpacked, beside it.
        const QStringList places{InstallPaths::Below(programDir, InstallPaths::kModulesFromProgram),
                                 programDir};
        QString why;
        for (const QString &place : places) {
            QLibrary module(QDir(place).filePath(QStringLiteral("lcdrx-network")));
            if (module.load())
                make = reinterpret_cast<TMakeNetworkLink *>(module.resolve(kMakeNetworkLink));
            if (make)
                break;
            if (why.isEmpty())
                why = module.errorString();
        }
        if (!make)
            error = QStringLiteral("the program's network part (lcdrx-network) cannot be "
                                   "loaded (%1); reinstall lcdrx")
                        .arg(why);
    }
    TNetworkLinkMade made;
    if (make)
        made.link = make();
    else
        made.error = error;
    return made;
}
