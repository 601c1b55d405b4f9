// The display's end of the line: the master side of a pseudo-terminal whose
// terminal side the program opens as its port.
#pragma once

#include "LineEnd.h"
#include "LinePace.h"
#include "LineSettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>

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
    // Takes in whatever waits at the display's end now, as Arrived(), at
    // once: what a program left in the line when it ended.
    void ReadAvailable() override;
    // Whether bytes are taken at the pace of the line the program set up, as
    // the module takes them (the default), or as fast as they come.
    void SetPaced(bool on) { paced = on; }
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
    // Takes what the wire has carried by now, and comes back for the rest.
    void TakeAtPace();
    // Reads at most `most` bytes, as Arrived(); `drained`: the line has no more.
    qint64 Take(qint64 most, bool *drained);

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
    bool paced = true;
    LinePace pace;
    QElapsedTimer clock;
    QTimer paceTimer;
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
