// A private X server for tests that look at real windows.
#pragma once

#include <QProcess>
#include <QRect>
#include <QString>

class Xvfb {
public:
    // Starts Xvfb on a free display and points DISPLAY at it.
    Xvfb();
    ~Xvfb();
    bool Running() const { return !display.isEmpty(); }
    QString Display() const { return display; }
    // The id of the first mapped window with this exact title, or 0.
    static unsigned long FindWindow(const QString &title, int timeoutMs);
    // Asks the window to close, as a window manager does for its close box or
    // Alt+F4 (WM_DELETE_WINDOW).
    static void AskToClose(unsigned long window);
    // Where a window sits on the screen.
    static QRect Geometry(unsigned long window);

private:
    QProcess server;
    QString display;
};
