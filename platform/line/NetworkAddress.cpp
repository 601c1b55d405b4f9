#include "NetworkAddress.h"

namespace {
const char *const kUsage = "write rfc2217://HOST:PORT or socket://HOST:PORT";
} // namespace

bool LooksLikeAddress(const QString &name) {
    const int colon = name.indexOf(QLatin1String("://"));
    if (colon <= 0)
        return false;
    for (const QChar c : name.left(colon))
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
              c == QLatin1Char('.')) ||
            c.unicode() > 127)
            return false;
    return true;
}

NetworkAddress ParseAddress(const QString &url) {
    auto refuse = [](const QString &reason) {
        NetworkAddress bad;
        bad.error = reason;
        return bad;
    };
    const int mark = url.indexOf(QLatin1String("://"));
    if (mark < 0)
        return refuse(QStringLiteral("not a network address; %1").arg(QLatin1String(kUsage)));
    const QString scheme = url.left(mark).toLower();
    NetworkAddress parsed;
    if (scheme == QLatin1String("rfc2217"))
        parsed.kind = NetworkAddress::Rfc2217;
    else if (scheme == QLatin1String("socket"))
        parsed.kind = NetworkAddress::Raw;
    else
        return refuse(QStringLiteral("unknown kind of address \"%1://\"; %2")
                          .arg(url.left(mark), QLatin1String(kUsage)));
    const QString rest = url.mid(mark + 3);
    for (const QChar c : rest) {
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return refuse(
                QStringLiteral("nothing may follow the port; %1").arg(QLatin1String(kUsage)));
        if (c == QLatin1Char('@'))
            return refuse(QStringLiteral("no user name goes into the address; %1")
                              .arg(QLatin1String(kUsage)));
        if (c.isSpace() || c.unicode() < 32)
            return refuse(QStringLiteral("a space or control character in the address"));
    }
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("no closing bracket after the IPv6 address"));
        parsed.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return refuse(QStringLiteral("a colon and the port must follow the bracket; %1")
                              .arg(QLatin1String(kUsage)));
        if (after.isEmpty())
            return refuse(QStringLiteral("no port; %1").arg(QLatin1String(kUsage)));
        port = after.mid(1);
    } else {
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return refuse(QStringLiteral("no port; %1").arg(QLatin1String(kUsage)));
        parsed.host = rest.left(colon);
        if (parsed.host.contains(QLatin1Char(':')))
            return refuse(QStringLiteral("an IPv6 address goes in brackets, as in %1://[::1]:PORT")
                              .arg(scheme));
        port = rest.mid(colon + 1);
    }
    if (parsed.host.isEmpty())
        return refuse(QStringLiteral("no host; %1").arg(QLatin1String(kUsage)));
    if (parsed.host.contains(QLatin1Char('[')) || parsed.host.contains(QLatin1Char(']')))
        return refuse(QStringLiteral("a bracket inside the host; brackets hold an IPv6 "
                                     "address, as in %1://[::1]:PORT")
                          .arg(scheme));
    if (rest.startsWith(QLatin1Char('[')) && !parsed.host.contains(QLatin1Char(':')))
        return refuse(QStringLiteral("brackets hold only an IPv6 address; write the host "
                                     "\"%1\" without them")
                          .arg(parsed.host));
    if (port.isEmpty())
        return refuse(QStringLiteral("no port; %1").arg(QLatin1String(kUsage)));
    for (const QChar c : port)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return refuse(QStringLiteral("the port \"%1\" is not a number").arg(port));
    QString digits = port;
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    const qulonglong number = digits.size() > 5 ? 0 : digits.toULongLong();
    if (number < 1 || number > 65535)
        return refuse(QStringLiteral("port %1 out of range (1 to 65535)").arg(port));
    // Some programs read a leading zero as octal: the port is written as
    // everyone reads it.
    if (digits != port)
        return refuse(
            QStringLiteral("the port \"%1\" begins with a zero; write it as %2").arg(port, digits));
    parsed.port = quint16(number);
    return parsed;
}
