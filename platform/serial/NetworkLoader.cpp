#include "ModuleFinder.h"
#include "NetworkLines.h"

#include <QCoreApplication>
#include <QPluginLoader>

Line *MakeNetworkLine(QObject *owner, QString *why) {
    // Loaded once for the process, and never unloaded: its lines may live
    // until the program ends.
    static NetworkLines *lines = nullptr;
    static QString error;
    if (!lines && error.isEmpty()) {
        QString reason;
        const InstallPaths::ModuleFound found = InstallPaths::LoadModule(
            QCoreApplication::applicationDirPath(), QStringLiteral(LCDRX_NETWORK_MODULE_FILE),
            [](const QString &path, QString *failed) {
                QPluginLoader module(path);
                lines = qobject_cast<NetworkLines *>(module.instance());
                if (!lines)
                    *failed = module.errorString();
                return lines != nullptr;
            },
            &reason);
        // Where the network part is a package of its own, one that is not
        // there is one not installed.
        if (InstallPaths::kPartsInPackages && found == InstallPaths::ModuleFound::Missing)
            error = QStringLiteral("the network part is not installed: it is in the package "
                                   "lcdrx-network, beside lcdrx-cli");
        else if (!lines)
            error = QStringLiteral("the program's network part (lcdrx-network) cannot be "
                                   "loaded (%1); reinstall lcdrx")
                        .arg(reason);
    }
    if (!lines) {
        *why = error;
        return nullptr;
    }
    return lines->MakeLine(owner);
}
