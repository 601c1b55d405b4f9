// A private X server for tests that look at real windows.
#pragma once

#include <QProcess>
#include <QString>

class Xvfb {
public:
    // Starts Xvfb on a free display and points DISPLAY at it.
    Xvfb();
    ~Xvfb();
    bool Running() const { return !display.isEmpty(); }
    QString Display() const { return display; }

private:
    QProcess server;
    QString display;
};
