// lcdrx.com, the program that a console waits for: script mode, help, version
// and a bad option are its own, in that console and with its status; a window
// is lcdrx.exe's, started beside it with the same arguments, and this program
// returns at once, as a console expects of one that opens a window.
#include "Console.h"
#include "Options.h"
#include "ProgramFolder.h"
#include "Window.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace {
// The command line after the program's name, as the system splits it off
// (up to the closing quote, or the first space or tab), with what separates
// them: the window program gets every argument exactly as it was typed.
std::wstring AfterProgramName(const wchar_t *line) {
    const wchar_t *at = line;
    if (*at == L'"') {
        ++at;
        while (*at && *at != L'"')
            ++at;
        if (*at)
            ++at;
    } else {
        while (*at && *at != L' ' && *at != L'\t')
            ++at;
    }
    return std::wstring(at);
}

QString SystemMessage(DWORD error) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return message;
}
} // namespace

int RunWindow(int &, char **, const TPortDevices &) {
    const QString program =
        QDir::toNativeSeparators(ProgramFolder() + QStringLiteral("/lcdrx.exe"));
    const std::wstring path = program.toStdWString();
    std::wstring line = L"\"" + path + L"\"" + AfterProgramName(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        const QString why = SystemMessage(GetLastError());
        UseStartingConsole();
        PutText(stderr, QStringLiteral("lcdrx: the program's window (%1) cannot be started (%2); "
                                       "reinstall lcdrx\n")
                            .arg(program, why));
        return 1;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}
