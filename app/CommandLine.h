// The program's options, read before the window exists.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
    // -1: go on and start the window; otherwise leave with this status after
    // printing Output (standard output) and Error (standard error).
    int ExitCode = -1;
    QString Output;
    QString Error;
    // The devices chosen for COM1 and COM2; empty for the system's own.
    QString Com1;
    QString Com2;
};

// `arguments` as the program got them, its own name first.
CommandLine ParseCommandLine(const QStringList &arguments);
