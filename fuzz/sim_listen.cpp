// lcdrx-sim's --listen and --listen-rfc2217 value, [HOST:]PORT: every value
// is a host and a port (0 for any free one) or refused with a reason, and a
// host and port written out again read back as themselves.
#include "NetworkDisplay.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    // As the simulator takes its arguments.
    const QString value =
        QString::fromLocal8Bit(reinterpret_cast<const char *>(bytes), qsizetype(size));
    QString error;
    const ListenAddress address = ParseListenAddress(value, &error);
    if (!error.isEmpty())
        return 0;
    if (address.host.isEmpty())
        std::abort();
    // In brackets where the host could not be told from them otherwise.
    const QString host =
        address.host.contains(QLatin1Char(':')) || address.host.startsWith(QLatin1Char('['))
            ? QStringLiteral("[%1]").arg(address.host)
            : address.host;
    QString again;
    const ListenAddress read =
        ParseListenAddress(host + QLatin1Char(':') + QString::number(address.port), &again);
    if (!again.isEmpty() || read.host != address.host || read.port != address.port)
        std::abort();
    return 0;
}
