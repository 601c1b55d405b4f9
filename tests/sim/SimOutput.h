// What lcdrx-sim showed: its --text picture and its --log file; the programs it started.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct ShownPanel {
    QString header;    // the line above the frame: what is wired to what
    QStringList rows;  // the four rows, 20 cells each
    QString below;     // the line under the frame: backlight and the latest bytes
    QStringList after; // the picture's lines after that one: a word on the line, the program's
    bool found = false;
};

// The last picture in lcdrx-sim --text output that went into a pipe.
ShownPanel LastPanel(const QByteArray &output);

// The bytes that a --log file holds, in order.
QByteArray LoggedBytes(const QString &logFile);

// The first child that the process started, or 0.
qint64 ChildOf(qint64 pid);
