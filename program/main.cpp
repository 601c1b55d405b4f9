#include "Arguments.h"
#include "CommandLine.h"
#include "Console.h"
#include "EndingSignals.h"
#include "Script.h"
#include "Window.h"

#include <QCoreApplication>

int main(int argc, char *argv[]) {
    // From the first line on, an ending signal lets the port go before the
    // program does.
    EndingSignals::Catch();
    const CommandLine options = ParseCommandLine(ProgramArguments(argc, argv));
    if (options.Exit) {
        UseStartingConsole();
        const int status = Leave(*options.Exit, QStringLiteral("lcdrx"));
        EndingSignals::RaiseLast();
        return status;
    }

    // Script mode: a console program, no window, no desktop, no graphical
    // platform (a QCoreApplication loads none).
    if (!options.Script.Steps.empty()) {
        UseStartingConsole();
        QuietLocaleNotice();
        const QCoreApplication application(argc, argv);
        const TScriptOutcome outcome = RunScript(options.Script, options.Devices);
        QString line;
        for (const QString &said : {outcome.Notice, outcome.Error})
            if (!said.isEmpty())
                line += QStringLiteral("lcdrx: %1\n").arg(said);
        const int status = Leave(TExit{outcome.Status, {}, line}, QStringLiteral("lcdrx"));
        EndingSignals::RaiseLast();
        return status;
    }

    return RunWindow(argc, argv, options.Devices);
}
