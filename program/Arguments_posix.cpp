/*
 * Decodes every argument, the program's name included, in argv's order.
 */
#include "Arguments.h"
#include "DeviceNames.h"

QStringList ProgramArguments(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DeviceName::FromNative(argv[i]);
    return arguments;
}
