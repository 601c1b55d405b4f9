#include "Ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr const char *kCodePage = "windows-1250";
}

QByteArray TextToAnsi(const QString &text) {
    QStringEncoder encoder(kCodePage);
    return encoder.encode(text);
}

QString AnsiToText(const QByteArray &bytes) {
    QStringDecoder decoder(kCodePage);
    return decoder.decode(bytes);
}
