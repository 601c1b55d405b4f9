// A picture file opened as each system allows it, and the error for one that
// cannot be read.
#pragma once

#include <QFile>
#include <QString>

// Raises the picture error: Obrázek "NAME" nelze načíst: WHY.
[[noreturn]] void RefusePicture(const QString &fileName, const QString &why);
// Opens a plain file for reading into `file`, or raises the picture error with
// the system's reason.
void OpenPictureFile(const QString &name, QFile &file);
