// lcdrx-sim started as a user starts it, and what its terminal picture showed.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ShownPanel {
    QStringList rows; // the four rows, 20 cells each
    QString below;    // the line under the frame: backlight and the latest bytes
    bool found = false;
};

// The last picture in lcdrx-sim --text output, colours taken out.
ShownPanel LastPanel(const QByteArray &output);

// The bytes that a --log file holds, in order.
QByteArray LoggedBytes(const QString &logFile);

// Everything that /proc/self/mountinfo and /dev show, to compare before and after.
QByteArray MountsAndDevices();

class SimRun {
public:
    SimRun(const QStringList &arguments, const QString &workingDir = QString());
    ~SimRun();
    SimRun(const SimRun &) = delete;
    SimRun &operator=(const SimRun &) = delete;
    // Waits for the simulator to end; false when it did not within the time.
    bool WaitForEnd(int timeoutMs);
    int ExitCode() const;
    QByteArray Output();
    qint64 Pid() const { return sim.processId(); }

private:
    QProcess sim;
    QByteArray output;
};

// Gives each character of `text` that the X server's keyboard lacks a key of its
// own. xdotool would otherwise lend a key to it for the moment of typing, and
// the program may read that key after it has been given back.
bool GiveKeysTo(const QString &text);
