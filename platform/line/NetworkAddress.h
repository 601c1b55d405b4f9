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
