/*
 * Two stateless helpers: one assigns the driver's line settings and opens nothing, the other
 * probes the disk afresh on each call and caches no result.
 */
#include "Display.h"
#include "InstallPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

void SetDisplayLine(TCommPortDriver &driver) {
    driver.ComPortSpeed = br9600;
    driver.ComPortDataBits = db8BITS;
    driver.ComPortStopBits = sb1BITS;
    driver.ComPortParity = ptNONE;
    driver.ComPortHwHandshaking = hhNONE;
    driver.ComPortSwHandshaking = shNONE;
    driver.EnableDTROnOpen = false;
}

QString LampFile(const QString &name) {
    if (QFileInfo::exists(name))
        return name;
    const QString programDir = QCoreApplication::applicationDirPath();
    if (programDir.isEmpty())
        return name;
    const QFileInfo there(
        QDir(InstallPaths::Below(programDir, InstallPaths::kDataFromProgram)).filePath(name));
    // Stricter than the first check: a directory of that name does not count here. cleanPath folds
    // away any ".." in the joined path.
    return there.isFile() ? QDir::cleanPath(there.absoluteFilePath()) : name;
}
