#include "Arguments.h"

#include <windows.h>

#include <shellapi.h>

QStringList ProgramArguments(int argc, char *argv[]) {
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    QStringList arguments;
    if (words) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(words[i]);
        LocalFree(words);
        return arguments;
    }
    // Without the system's split, the narrow one is still the best there is.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
