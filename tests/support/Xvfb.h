// A private X server for tests that look at real windows.
#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

class Xvfb {
public:
    enum Use { PointDisplayHere, LeaveDisplayAlone };
    // Starts Xvfb with one screen of that size on a free display (or on
    // `number`) and, unless told otherwise, points this process's DISPLAY at
    // it. It never resets: a client that comes while the last one leaves
    // would be refused.
    explicit Xvfb(QSize screen = QSize(1024, 768), Use use = PointDisplayHere, int number = -1);
    // A display number that no server holds, far above those that servers
    // choosing their own take, so that none takes it while a test runs.
    static int UnheldNumber();
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    // Ends the server, cleanly or as a crash does (which leaves its socket
    // behind), so that its name is served by nobody; no other server takes
    // the number up while this object lives.
    void Stop(bool crash);
    bool Running() const { return !display.isEmpty(); }
    QString Display() const { return display; }

private:
    QProcess server;
    QString display;
    bool killed = false;
    bool stopped = false;
};
