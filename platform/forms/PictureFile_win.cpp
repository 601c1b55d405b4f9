#include "PictureFile.h"

void OpenPictureFile(const QString &name, QFile &file) {
    // The system gives its reasons in the user's own language here.
    file.setFileName(name);
    if (!file.open(QIODevice::ReadOnly))
        RefusePicture(name, file.errorString());
}
