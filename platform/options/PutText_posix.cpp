/*
 * Writes text in the locale's encoding, a terminal treated like any file.
 */
#include "Options.h"

bool PutText(std::FILE *stream, const QString &text) {
    return std::fputs(text.toLocal8Bit().constData(), stream) >= 0;
}
