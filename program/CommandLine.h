// The program's options, read before the window exists.
#pragma once

#include "CommPortDriver.h"
#include "Options.h"
#include "Script.h"

#include <QStringList>

#include <optional>

struct CommandLine {
    // Set when the program is to leave at once: help, version, a bad form.
    std::optional<TExit> Exit;
    // The devices that COM1 and COM2 stand for, as the user named them.
    TPortDevices Devices;
    // Script mode's commands in the order given, and its port; no steps: the window.
    TScript Script;
};

// `arguments` as the program got them, its own name first.
CommandLine ParseCommandLine(const QStringList &arguments);
