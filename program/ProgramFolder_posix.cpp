#include "ProgramFolder.h"

#include <QFile>
#include <QFileInfo>

QString ProgramFolder() {
    // The kernel's own name of the running program; Qt's applicationDirPath
    // reads the same.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return program.isEmpty() ? QString() : QFileInfo(program).absolutePath();
}
