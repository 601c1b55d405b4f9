// A device server's address as a user, a script or a desktop entry may write
// it (rfc2217://HOST:PORT, socket://HOST:PORT): every name is either an
// address with a host and a port in range, or refused with a reason; and an
// address written out again reads back as itself.
#include "DeviceNames.h"
#include "NetworkAddress.h"

#include <cstdint>
#include <cstdlib>

namespace {
QString written(const NetworkAddress &address) {
    const QString host = address.host.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(address.host)
                             : address.host;
    return QStringLiteral("%1://%2:%3")
        .arg(address.kind == NetworkAddress::Rfc2217 ? QStringLiteral("rfc2217")
                                                     : QStringLiteral("socket"),
             host, QString::number(address.port));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    // As main takes an argument: byte for byte, whatever is no UTF-8 kept.
    const QString name =
        DeviceName::FromNative(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)));
    LooksLikeAddress(name);
    const NetworkAddress address = ParseAddress(name);
    if (!address.error.isEmpty())
        return 0;
    if (address.host.isEmpty() || address.port == 0)
        std::abort();
    const NetworkAddress again = ParseAddress(written(address));
    if (!again.error.isEmpty() || again.kind != address.kind || again.host != address.host ||
        again.port != address.port)
        std::abort();
    return 0;
}
