#include "PictureFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Why a file could not be opened, in the program's language for the usual
// causes; the system's own words for the rest.
QString fileReason(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("soubor neexistuje");
    case EACCES:
    case EPERM:
        return QStringLiteral("přístup odepřen");
    case EISDIR:
        return QStringLiteral("je to složka");
    case ENOTDIR:
        return QStringLiteral("část cesty není složka");
    case ELOOP:
        return QStringLiteral("příliš mnoho symbolických odkazů za sebou");
    case ENAMETOOLONG:
        return QStringLiteral("název je příliš dlouhý");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("příliš mnoho otevřených souborů");
    case ENOMEM:
        return QStringLiteral("nedostatek paměti");
    case EIO:
        return QStringLiteral("chyba při čtení z disku");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("zařízení neexistuje");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

void OpenPictureFile(const QString &name, QFile &file) {
    // Opened here for the system's reason when it fails; without blocking, and
    // asked again once open, in case the name changed hands in between.
    const int descriptor =
        ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        RefusePicture(name, fileReason(errno));
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        RefusePicture(name, QStringLiteral("není to soubor"));
    }
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}
