// A private X server for tests that look at real windows.
#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

class Xvfb {
public:
    // Starts Xvfb with one screen of this size on a free display, and points
    // DISPLAY at it.
    explicit Xvfb(QSize screen = QSize(1024, 768));
    ~Xvfb();
    bool Running() const { return !display.isEmpty(); }
    QString Display() const { return display; }

private:
    QProcess server;
    QString display;
};
