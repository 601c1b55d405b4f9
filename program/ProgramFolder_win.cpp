#include "ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <vector>

QString ProgramFolder() {
    // The buffer grows until the whole path fits (long paths exceed MAX_PATH).
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return QString();
        if (length < path.size())
            return QFileInfo(QDir::fromNativeSeparators(
                                 QString::fromWCharArray(path.data(), int(length))))
                .absolutePath();
        path.resize(path.size() * 2);
    }
}
