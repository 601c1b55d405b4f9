// The program's arguments as text, read before any Qt application exists
// (which would otherwise give them).
#pragma once

#include <QStringList>

// On POSIX each argument's bytes as the system's own file names take them, so
// that a device name comes back byte for byte; on Windows the system's Unicode
// command line, whatever the ANSI code page (whose narrow argv loses what it
// lacks).
QStringList ProgramArguments(int argc, char *argv[]);
