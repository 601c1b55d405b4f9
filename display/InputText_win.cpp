#include "InputText.h"

#include <windows.h>

namespace {
// What a console gives a program is in its input code page; a file or a pipe
// is taken to be in the system's ANSI code page, as Windows' own programs
// write them.
UINT FallbackCodePage() {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        if (const UINT page = GetConsoleCP())
            return page;
    return GetACP();
}
} // namespace

QString InputLineText(const QByteArray &line) {
    if (std::optional<QString> text = StrictUtf8(line))
        return *text;
    const UINT page = FallbackCodePage();
    const int length = MultiByteToWideChar(page, 0, line.constData(), int(line.size()), nullptr, 0);
    if (length <= 0)
        return QString::fromLocal8Bit(line);
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(page, 0, line.constData(), int(line.size()),
                        reinterpret_cast<wchar_t *>(text.data()), length);
    return text;
}
