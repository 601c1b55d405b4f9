// lcdrx's command line as a script, a desktop entry or another program may
// hand it over: the arguments split at NUL bytes, each taken byte for byte as
// main takes it (and given back to the system byte for byte). Every line
// gives a way on or an exit whose status says which, and no name meant as an
// address reaches the port unless it is one.
#include "CommandLine.h"
#include "DeviceNames.h"
#include "NetworkAddress.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    QStringList arguments{QStringLiteral("lcdrx")};
    const QByteArray input(reinterpret_cast<const char *>(bytes), qsizetype(size));
    if (!input.isEmpty())
        for (const QByteArray &argument : input.split('\0')) {
            arguments << DeviceName::FromNative(argument);
            // A device's name reaches the system as the very bytes it was given.
            if (DeviceName::Native(arguments.constLast()) != argument)
                std::abort();
        }
    const CommandLine line = ParseCommandLine(arguments);
    if (line.Exit) {
        const TExit &exit = *line.Exit;
        const bool help = exit.Status == 0 && !exit.Output.isEmpty() && exit.Error.isEmpty();
        const bool refused = exit.Status == 2 && exit.Output.isEmpty() &&
                             exit.Error.startsWith(QLatin1String("lcdrx: ")) &&
                             exit.Error.endsWith(QLatin1Char('\n'));
        if (!help && !refused)
            std::abort();
        return 0;
    }
    for (const TComPortNumber number : kPortNumbers) {
        const QString device = line.Devices.Named(number);
        if (LooksLikeAddress(device) && !ParseAddress(device).error.isEmpty())
            std::abort();
    }
    return 0;
}
