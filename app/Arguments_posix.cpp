/*
 * Gathers the process arguments, program name included, each converted by
 * TCommPortDriver::FromNativeName.
 */
#include "Arguments.h"
#include "CommPortDriver.h"

QStringList ProgramArguments(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << TCommPortDriver::FromNativeName(argv[i]);
    return arguments;
}
