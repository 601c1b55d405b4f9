// A private X server for tests that look at real windows.
#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

class Xvfb {
public:
    enum Use { PointDisplayHere, LeaveDisplayAlone };
    // Starts Xvfb with one screen of that size on a free display and, unless
    // told otherwise, points this process's DISPLAY at it.
    explicit Xvfb(QSize screen = QSize(1024, 768), Use use = PointDisplayHere);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    // Ends the server, cleanly or as a crash does (which leaves its socket
    // behind), so that its name is served by nobody.
    void Stop(bool crash);
    bool Running() const { return !display.isEmpty(); }
    QString Display() const { return display; }

private:
    QProcess server;
    QString display;
    bool killed = false;
};
