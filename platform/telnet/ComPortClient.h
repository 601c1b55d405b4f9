// The client's side of an RFC 2217 port as lcdrx speaks it: its offer, its
// answers, the line set to the speed asked for (the display's 9600 baud),
// 8 data bits, no parity, 1 stop bit and no flow control (the modem lines
// left alone), and the server's answers checked against that, also after the
// line is set up: an answer that changes it then ends the line. Bytes in,
// bytes out: the network line carries them.
#pragma once

#include "Telnet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <vector>

class ComPortClient {
public:
    enum State {
        Negotiating, // the offer out, COM-PORT-OPTION not yet agreed
        SettingUp,   // the settings out, their answers awaited
        Ready,       // every answer says the display's line
        Refused,     // no line for the display: Why() says why
    };

    ComPortClient() = default;
    // For a new connection at `baud`: nothing agreed; what the client says first.
    QByteArray Start(quint32 baud = 9600);

    struct Heard {
        QByteArray data;    // the display's bytes, once Ready (before, they are dropped)
        QByteArray answers; // what to send back, in order
    };
    // Takes the server's bytes in order, split anywhere, at nowMs (any
    // monotonic clock, for the flood bound). Once Refused, takes no more.
    Heard Feed(const QByteArray &bytes, qint64 nowMs);

    State Now() const { return state; }
    const QString &Why() const { return why; }
    const TelnetOptions &Options() const { return options; }

private:
    void OnOption(unsigned char verb, unsigned char option, Heard &heard);
    void SendSettings(Heard &heard);
    void OnAnswer(const QByteArray &sub);
    struct Setting {
        unsigned char code;
        QByteArray value;
    };
    // The settings in the order they are sent, each with the value asked for.
    std::vector<Setting> Settings() const;
    // What the answers so far say otherwise than the settings asked for.
    QStringList Differing() const;
    void Refuse(const QString &reason);

    TelnetReader telnet;
    TelnetOptions options{TelnetOptions::Client};
    TelnetFloodGate gate;
    State state = Negotiating;
    quint32 baud = 9600;
    QString why;
    // What the server said it keeps, by the command's code; none until answered.
    static constexpr int kAnswered = Telnet::kSetControl + 1;
    std::optional<QByteArray> answered[kAnswered];
};
