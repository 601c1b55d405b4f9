// The display's end of the line: the master side of a pseudo-terminal whose
// terminal side the program opens as its port.
#pragma once

#include "LineEnd.h"
#include "LineSettings.h"

#include <QByteArray>
#include <QFile>
#include <QString>

class QSocketNotifier;

class DisplayLine : public LineEnd {
    Q_OBJECT
public:
    explicit DisplayLine(QObject *parent = nullptr);
    ~DisplayLine() override;
    // Makes the pair; false when it cannot, and LastError says why.
    bool Open();
    QString LastError() const { return lastError; }
    // The device the program opens.
    QString Path() const { return path; }
    // Takes in whatever waits at the display's end now, as Arrived().
    void ReadAvailable() override;
    // How the program has set its end of the line up now.
    LineSettings Settings() const override;

    // Clears the terminal's exclusive flag when no program has the terminal
    // open any more. The kernel keeps the flag on a pseudo-terminal while its
    // other end lives, so a program that ended without clearing it (killed,
    // crashed, or one that never does, such as screen) would lock every later
    // one out of this display. Runs by itself whenever a program closes the
    // terminal.
    void ClearLeftExclusive();

private:
    int master = -1;
    // Held open for as long as the display lives: with it closed, the master
    // would see a hang-up before the program has opened its end, and after
    // each time the program closes it.
    int terminal = -1;
    QString path;
    QSocketNotifier *notifier = nullptr;
    // Told by the system whenever a program closes the terminal side.
    int closings = -1;
    QSocketNotifier *closingNotifier = nullptr;
    QString lastError;
};

// Appends every byte that arrives to a file, one hex line with a time stamp for
// each chunk.
class ByteLog {
public:
    // False when the file cannot be written, and LastError says why.
    bool Open(const QString &fileName);
    QString LastError() const { return lastError; }
    void Write(const QByteArray &bytes);

private:
    QFile file;
    QString lastError;
};
