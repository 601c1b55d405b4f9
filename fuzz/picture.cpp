// A lamp picture file as anyone who can write the program's folder may leave
// it: the bitmap checks and the decoder behind them. A picture is taken whole
// or refused with the picture error, the one shown before then unchanged.
#include "Forms.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {
TImage *image = nullptr;
QString path;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static int count = 1;
    static char name[] = "fuzz_picture";
    static char *arguments[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(count, arguments);
    static QTemporaryDir folder;
    path = folder.filePath(QStringLiteral("green.bmp"));
    auto *form = new TForm;
    image = new TImage(form);
    image->SetBounds(0, 0, 32, 32);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(bytes), qint64(size)) != qint64(size))
        std::abort();
    file.close();
    const qint64 before = image->pixmap().cacheKey();
    try {
        image->LoadFromFile(path);
    } catch (const EInvalidGraphic &refused) {
        if (image->pixmap().cacheKey() != before ||
            !refused.Message.startsWith(QStringLiteral("Obrázek \"%1\" nelze načíst: ").arg(path)))
            std::abort();
        return 0;
    }
    if (image->pixmap().isNull() || image->FileName() != path)
        std::abort();
    return 0;
}
