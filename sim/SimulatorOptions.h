// lcdrx-sim's command line, read before any application object exists, so
// that --help and a wrong option need no desktop.
#pragma once

#include "NetworkDisplay.h"
#include "Options.h"

#include <QString>
#include <QStringList>

#include <optional>

struct SimulatorOptions {
    std::optional<TExit> exit; // set: leave at once
    bool text = false;
    bool alone = false;
    bool com2 = false;
    // Takes bytes as fast as they come rather than at the line's pace.
    bool unpaced = false;
    QString log;
    QStringList command;
    std::optional<ListenAddress> listen; // set: on TCP instead of a pseudo-terminal
    // On TCP, a client that sends nothing for this long is let go; 0: never.
    int idleLimitSeconds = kDefaultIdleLimitSeconds;
    static constexpr int kDefaultIdleLimitSeconds = 600;
};

SimulatorOptions ReadSimulatorOptions(int argc, char *argv[]);
