// The display's end of its line, whatever the line is: a pseudo-terminal, or
// a TCP connection as a serial device server would give it.
#pragma once

#include "LineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class LineEnd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // How the sender has the line set up now, for the bytes that Arrived
    // brings at this moment.
    virtual LineSettings Settings() const = 0;
    // Takes in whatever waits at the display's end now, as Arrived().
    virtual void ReadAvailable() = 0;

signals:
    void Arrived(const QByteArray &bytes);
    // A line for the user about the line itself, as "refused a second client ...".
    void Told(const QString &line);
};
