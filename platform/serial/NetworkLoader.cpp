#include "InstallPaths.h"
#include "NetworkLines.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <QStringList>

Line *MakeNetworkLine(QObject *owner, QString *why) {
    // Loaded once for the process, and never unloaded: its lines may live
    // until the program ends.
    static NetworkLines *lines = nullptr;
    static QString error;
    if (!lines && error.isEmpty()) {
        const QString programDir = QCoreApplication::applicationDirPath();
        // Installed, in the program's library folder; built or unpacked, beside it.
        const QStringList places{InstallPaths::Below(programDir, InstallPaths::kModulesFromProgram),
                                 programDir};
        QString reason;
        bool foundOne = false;
        for (const QString &place : places) {
            QPluginLoader module(QDir(place).filePath(QStringLiteral("lcdrx-network")));
            lines = qobject_cast<NetworkLines *>(module.instance());
            if (lines)
                break;
            // Why a file that is there failed says more than where none is.
            const bool found = !module.fileName().isEmpty();
            if (reason.isEmpty() || (found && !foundOne))
                reason = module.errorString();
            foundOne = foundOne || found;
        }
        if (!lines)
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
