#include "CommandLine.h"
#include "Console.h"
#include "Unit1.h"
#include "signals/EndingSignals.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    // From the first line on, an ending signal lets the port go before the
    // program does.
    EndingSignals::Catch();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << TCommPortDriver::FromNativeName(argv[i]); // a device name byte for byte
    const CommandLine options = ParseCommandLine(arguments);
    if (options.ExitCode >= 0) {
        UseStartingConsole();
        std::fputs(options.Output.toLocal8Bit().constData(), stdout);
        std::fputs(options.Error.toLocal8Bit().constData(), stderr);
        EndingSignals::RaiseLast();
        // Help that did not arrive (a full disk, a closed pipe) is no success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "lcdrx: cannot write to standard output: %s\n",
                         std::strerror(errno));
            return options.ExitCode ? options.ExitCode : 1;
        }
        return options.ExitCode;
    }
    TCommPortDriver::SetDeviceName(pnCOM1, options.Com1);
    TCommPortDriver::SetDeviceName(pnCOM2, options.Com2);

    Application->Initialize(argc, argv);
    // Wayland names the window after its menu entry, lcdrx.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("lcdrx"));
    Application->Title = QStringLiteral("Ovládání pro displej LCD RX50714");
    Application->CreateForm(Form1);
    return Application->Run();
}
