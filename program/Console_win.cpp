/*
 * Points standard output and error at the parent's console, each only if it leads nowhere yet.
 */
#include "Console.h"

#include <windows.h>

#include <cstdio>

namespace {
bool goesSomewhere(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}
} // namespace

void UseStartingConsole() {
    // Both are asked before AttachConsole, which can set the standard handles itself and so blur
    // the answer.
    const bool output = goesSomewhere(STD_OUTPUT_HANDLE);
    const bool errors = goesSomewhere(STD_ERROR_HANDLE);
    if ((output && errors) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!output)
        std::freopen("CONOUT$", "w", stdout);
    if (!errors)
        std::freopen("CONOUT$", "w", stderr);
}

void QuietLocaleNotice() {}
