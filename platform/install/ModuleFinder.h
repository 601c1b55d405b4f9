// Where a program finds one of its modules (the window, the network part):
// installed, in its library folder; built or unpacked, beside it.
#pragma once

#include "InstallPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace InstallPaths {

// What the search for a module came to.
enum class ModuleFound {
    Loaded,
    // A file was there and failed: `why` says how.
    Broken,
    // No file in any place: the module is not installed.
    Missing,
};

// Tries `fileName` in each place in turn with `load(path, &reason)`, which
// returns whether the module took. When none does, `*why` is the reason of a
// file that is there and failed, which says more than where none is.
template <typename Load>
ModuleFound LoadModule(const QString &programDir, const QString &fileName, Load load,
                       QString *why) {
    const QStringList places{Below(programDir, kModulesFromProgram), programDir};
    bool foundOne = false;
    for (const QString &place : places) {
        const QString path = QDir(place).filePath(fileName);
        QString reason;
        if (load(path, &reason))
            return ModuleFound::Loaded;
        const bool found = QFileInfo::exists(path);
        if (why->isEmpty() || (found && !foundOne))
            *why = reason;
        foundOne = foundOne || found;
    }
    return foundOne ? ModuleFound::Broken : ModuleFound::Missing;
}

} // namespace InstallPaths
