// The folder of the running program, asked of the system: the program needs
// it before any Qt application object exists (which would otherwise say it).
#pragma once

#include <QString>

// Empty when the system does not say.
QString ProgramFolder();
