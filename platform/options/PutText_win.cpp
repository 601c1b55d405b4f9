#include "Options.h"

#include <io.h>
#include <windows.h>

bool PutText(std::FILE *stream, const QString &text) {
    // A console shows bytes in its own code page (437, 850, 852), not the ANSI
    // one that the narrow text is in; as Unicode it shows every character.
    const HANDLE handle = HANDLE(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return std::fputs(text.toLocal8Bit().constData(), stream) >= 0;
    std::fflush(stream);
    const auto *units = reinterpret_cast<const wchar_t *>(text.utf16());
    DWORD left = DWORD(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, units, left, &written, nullptr) || written == 0)
            return false;
        units += written;
        left -= written;
    }
    return true;
}
