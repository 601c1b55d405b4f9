// The names of a serial device server's ports, rfc2217://HOST:PORT and
// socket://HOST:PORT, as the command line and the link read them.
#pragma once

#include <QString>

struct NetworkAddress {
    enum Kind { Raw, Rfc2217 };
    Kind kind = Raw;
    QString host; // without the brackets of an IPv6 address
    quint16 port = 0;
    QString error; // why the name is no address; empty for one
};

// Whether a name is meant as an address ("word://..."), so that the caller
// tells it from a device and gives ParseAddress's reason for a bad one.
bool LooksLikeAddress(const QString &name);
// An address from rfc2217://HOST:PORT or socket://HOST:PORT (the scheme in
// any case, an IPv6 host in brackets); for anything else one with `error` set
// to the reason.
NetworkAddress ParseAddress(const QString &url);

// HOST:PORT as lcdrx and lcdrx-sim both read it: an IPv6 host in brackets
// ([::1]:PORT), any other before the last colon, never a bracket inside a
// host; the port in digits as everyone reads them, without a leading zero
// (some programs read one as octal). What each program allows beyond that
// (a port without a host, port 0) and how it words a fault is its own, at
// its call.
struct HostPort {
    enum Fault {
        Good,
        NoClosingBracket,    // "[::1:80"
        NoColonAfterBracket, // "[::1]x"
        BareIpv6,            // "::1:80"
        NoHost,              // ":80", "[]:80"
        BracketInHost,       // "lcd]:80"
        NameInBrackets,      // "[lcd]:80"
        NoPort,              // "lcd:", "[::1]", and "lcd" where a host is required
        NotANumber,          // "lcd:+80"
        OutOfRange,          // below the lowest port allowed, or above 65535
        LeadingZero,         // "lcd:080"
    };
    Fault fault = Good;
    // Without brackets; empty where the text is a port alone.
    QString host;
    // The port as written, and its value once good.
    QString written;
    quint16 port = 0;
};
// `hostRequired`: a text without a colon is a host without its port (else a
// port alone); `lowestPort`: 1, or 0 where the system picks a free one.
HostPort SplitHostPort(const QString &text, bool hostRequired, quint16 lowestPort);
