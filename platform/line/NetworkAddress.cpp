#include "NetworkAddress.h"

namespace {
const char *const kUsage = "write rfc2217://HOST:PORT or socket://HOST:PORT";
} // namespace

bool LooksLikeAddress(const QString &name) {
    const int colon = name.indexOf(QLatin1String("://"));
    if (colon <= 0)
        return false;
    // isLetterOrNumber takes letters of every script, so the test against 127 is what keeps the
    // word to ASCII.
    for (const QChar c : name.left(colon))
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
              c == QLatin1Char('.')) ||
            c.unicode() > 127)
            return false;
    return true;
}

namespace {
// Keeps what `split` already holds, because messages quote the host or the port as written.
HostPort faulty(HostPort::Fault fault, HostPort split = {}) {
    split.fault = fault;
    return split;
}

// The host and the port as written, brackets and colon checked.
HostPort splitAtColon(const QString &text, bool hostRequired) {
    HostPort split;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return faulty(HostPort::NoClosingBracket);
        split.host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (after.isEmpty())
            return faulty(HostPort::NoPort, split);
        if (!after.startsWith(QLatin1Char(':')))
            return faulty(HostPort::NoColonAfterBracket, split);
        split.written = after.mid(1);
        if (split.host.isEmpty())
            return faulty(HostPort::NoHost, split);
        if (split.host.contains(QLatin1Char('[')) || split.host.contains(QLatin1Char(']')))
            return faulty(HostPort::BracketInHost, split);
        if (!split.host.contains(QLatin1Char(':')))
            return faulty(HostPort::NameInBrackets, split);
        return split;
    }
    // The last colon, so that "::1:80" gives host "::1" and port "80"; the colon left in the host
    // then shows a bare IPv6 address. That test comes before the one for an empty host, which
    // catches ":80".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        if (hostRequired)
            return faulty(HostPort::NoPort);
        split.written = text;
        return split;
    }
    split.host = text.left(colon);
    split.written = text.mid(colon + 1);
    if (split.host.contains(QLatin1Char(':')))
        return faulty(HostPort::BareIpv6, split);
    if (split.host.isEmpty())
        return faulty(HostPort::NoHost, split);
    if (split.host.contains(QLatin1Char('[')) || split.host.contains(QLatin1Char(']')))
        return faulty(HostPort::BracketInHost, split);
    return split;
}
} // namespace

HostPort SplitHostPort(const QString &text, bool hostRequired, quint16 lowestPort) {
    HostPort split = splitAtColon(text, hostRequired);
    if (split.fault != HostPort::Good)
        return split;
    if (split.written.isEmpty())
        return faulty(HostPort::NoPort, split);
    // Only ASCII digits pass, so the conversion below never meets a sign or a space: "+80" ends
    // here.
    for (const QChar c : split.written)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return faulty(HostPort::NotANumber, split);
    // Zeros go before the range is judged, so "070000" is out of range rather than merely badly
    // written. The last digit always stays: "00" becomes "0", which passes the range only where
    // lowestPort is 0.
    QString digits = split.written;
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // Six digits without a leading zero are at least 100000, so 65536 serves for any longer number
    // and a very long one cannot overflow.
    const qulonglong number = digits.size() > 5 ? 65536 : digits.toULongLong();
    if (number < lowestPort || number > 65535)
        return faulty(HostPort::OutOfRange, split);
    // Set before the leading zero is refused, since that message offers the value: "080" is
    // answered with 80.
    split.port = quint16(number);
    if (digits != split.written)
        return faulty(HostPort::LeadingZero, split);
    return split;
}

namespace {
QString whyNoAddress(const HostPort &split, const QString &scheme) {
    const QLatin1String usage(kUsage);
    switch (split.fault) {
    case HostPort::NoClosingBracket:
        return QStringLiteral("no closing bracket after the IPv6 address");
    case HostPort::NoColonAfterBracket:
        return QStringLiteral("a colon and the port must follow the bracket; %1").arg(usage);
    case HostPort::BareIpv6:
        return QStringLiteral("an IPv6 address goes in brackets, as in %1://[::1]:PORT")
            .arg(scheme);
    case HostPort::NoHost:
        return QStringLiteral("no host; %1").arg(usage);
    case HostPort::BracketInHost:
        return QStringLiteral("a bracket inside the host; brackets hold an IPv6 address, as in "
                              "%1://[::1]:PORT")
            .arg(scheme);
    case HostPort::NameInBrackets:
        return QStringLiteral("brackets hold only an IPv6 address; write the host \"%1\" "
                              "without them")
            .arg(split.host);
    case HostPort::NoPort:
        return QStringLiteral("no port; %1").arg(usage);
    case HostPort::NotANumber:
        return QStringLiteral("the port \"%1\" is not a number").arg(split.written);
    case HostPort::OutOfRange:
        return QStringLiteral("port %1 out of range (1 to 65535)").arg(split.written);
    case HostPort::LeadingZero:
        return QStringLiteral("the port \"%1\" begins with a zero; write it as %2")
            .arg(split.written)
            .arg(split.port);
    case HostPort::Good:
        break;
    }
    return {};
}
} // namespace

// lcdrx's rules: a host always, and a port from 1; each fault with the
// addresses' usage.
NetworkAddress ParseAddress(const QString &url) {
    // Starts from a fresh address, so a refused one carries no kind, host or port from a
    // half-finished parse.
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
    // Runs before the split, so "lcd:80/" is told about what follows the port, not that "80/" is
    // no number.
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
    const HostPort split = SplitHostPort(rest, true, 1);
    if (split.fault != HostPort::Good)
        return refuse(whyNoAddress(split, scheme));
    parsed.host = split.host;
    parsed.port = split.port;
    return parsed;
}
