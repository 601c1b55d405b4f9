/*
 * Decodes an input line with Qt's local 8-bit conversion alone, never consulting StrictUtf8.
 */
#include "InputText.h"

QString InputLineText(const QByteArray &line) {
    return QString::fromLocal8Bit(line);
}
