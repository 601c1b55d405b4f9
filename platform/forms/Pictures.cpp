// TImage's pictures: Windows bitmaps only, checked before they are decoded.
#include "Forms.h"
#include "PictureFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QtEndian>

#include <algorithm>

namespace {
// Lamp pictures are tiny; anything far larger is refused before it is decoded.
constexpr qint64 kMaxPictureFileBytes = qint64(16) * 1024 * 1024;
constexpr qint64 kMaxPicturePixels = qint64(4096) * 4096;

// Why the decoder refused a picture whose headers were sound.
QString decoderReason(const QImageReader &reader) {
    switch (reader.error()) {
    case QImageReader::InvalidDataError:
        return QStringLiteral("poškozená obrazová data");
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("nepodporovaný druh obrázku BMP");
    case QImageReader::DeviceError:
        return QStringLiteral("chyba při čtení");
    default:
        return reader.errorString();
    }
}

// Checks a Windows bitmap's headers before Qt decodes it, so that a damaged or
// hostile file cannot make the decoder allocate without bound.
void checkBitmapHeaders(const QString &fileName, const QByteArray &data) {
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    if (data.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        RefusePicture(fileName, QStringLiteral("není to obrázek BMP"));
    const quint32 pixelOffset = qFromLittleEndian<quint32>(bytes + 10);
    const quint32 headerSize = qFromLittleEndian<quint32>(bytes + 14);
    qint64 width = 0;
    qint64 height = 0;
    int bitsPerPixel = 0;
    quint32 compression = 0;
    if (headerSize == 12) {
        width = qFromLittleEndian<quint16>(bytes + 18);
        height = qFromLittleEndian<quint16>(bytes + 20);
        bitsPerPixel = qFromLittleEndian<quint16>(bytes + 24);
    } else if (headerSize >= 40 && data.size() >= 34) {
        width = qFromLittleEndian<qint32>(bytes + 18);
        height = qAbs(qint64(qFromLittleEndian<qint32>(bytes + 22)));
        bitsPerPixel = qFromLittleEndian<quint16>(bytes + 28);
        compression = qFromLittleEndian<quint32>(bytes + 30);
    } else {
        RefusePicture(fileName, QStringLiteral("poškozená hlavička"));
    }
    if (width <= 0 || height <= 0 || width * height > kMaxPicturePixels)
        RefusePicture(fileName,
                      QStringLiteral("nepřípustné rozměry %1 x %2").arg(width).arg(height));
    constexpr quint32 kUncompressed = 0;
    constexpr quint32 kBitFields = 3;
    if (compression == kUncompressed || compression == kBitFields) {
        const qint64 rowBytes = ((width * bitsPerPixel + 31) / 32) * 4;
        if (bitsPerPixel <= 0 || qint64(pixelOffset) + rowBytes * height > data.size())
            RefusePicture(fileName, QStringLiteral("soubor je zkrácený"));
    }
}

// A picture without an alpha channel is drawn for a background of its own; its
// top-left corner's colour is taken as that background and left out, so that
// it sits on the window's face whatever the palette. A picture with an alpha
// channel says itself what is transparent.
QImage withClearBackground(const QImage &picture) {
    if (picture.hasAlphaChannel())
        return picture;
    QImage clear = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb background = clear.pixel(0, 0);
    for (int y = 0; y < clear.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(clear.scanLine(y));
        for (int x = 0; x < clear.width(); ++x)
            if (row[x] == background)
                row[x] = qRgba(qRed(background), qGreen(background), qBlue(background), 0);
    }
    return clear;
}
} // namespace

void RefusePicture(const QString &fileName, const QString &why) {
    throw EInvalidGraphic(QStringLiteral("Obrázek \"%1\" nelze načíst: %2").arg(fileName, why));
}

// Drawn pixel for pixel: a scaled screen gets each picture pixel as a block of
// its own pixels, never a blurred enlargement.
void TImage::paintEvent(QPaintEvent *) {
    const QPixmap picture = pixmap();
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const qreal ratio = picture.devicePixelRatio();
    painter.drawPixmap(QRectF(QPointF(0, 0), QSizeF(picture.size()) / ratio), picture,
                       QRectF(picture.rect()));
}

void TImage::Clear() {
    clear();
    fileName.clear();
}

void TImage::LoadFromFile(const QString &name) {
    // Only a plain file: a pipe or a device of that name would block, never
    // end, or be disturbed by being opened.
    const QFileInfo info(name);
    if (info.isDir())
        RefusePicture(name, QStringLiteral("je to složka"));
    if (info.exists() && !info.isFile())
        RefusePicture(name, QStringLiteral("není to soubor"));
    QFile file;
    OpenPictureFile(name, file);
    if (file.size() > kMaxPictureFileBytes)
        RefusePicture(name, QStringLiteral("soubor je příliš velký"));
    const QByteArray data = file.read(file.size());
    checkBitmapHeaders(name, data);
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer, "bmp");
    QImage picture = reader.read();
    if (picture.isNull())
        RefusePicture(name, decoderReason(reader));
    picture = picture.copy(0, 0, std::min(picture.width(), width()),
                           std::min(picture.height(), height()));
    setPixmap(QPixmap::fromImage(withClearBackground(picture)));
    fileName = name;
}
