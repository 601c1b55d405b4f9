// A pseudo-terminal for the program's own output, read by the simulator: the
// program writes to a terminal, as it would without the simulator, and so
// writes each line as it goes (into a pipe the C library would hold its lines
// back until it ends, as tio's are).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

class OutputTerminal : public QObject {
    Q_OBJECT
public:
    explicit OutputTerminal(QObject *parent = nullptr);
    ~OutputTerminal() override;
    // Makes the pair, as wide and as high as the simulator's own terminal;
    // false when it cannot, and LastError says why.
    bool Open();
    QString LastError() const { return lastError; }
    // The terminal side, for the program's standard output and error; the
    // simulator keeps it open, so that the line never hangs up between
    // programs that write to it.
    int ProgramSide() const { return terminal; }
    // Takes in what waits now, as Said(), at most a bounded amount.
    void ReadAvailable();

signals:
    void Said(const QByteArray &bytes);

private:
    int master = -1;
    int terminal = -1;
    QSocketNotifier *notifier = nullptr;
    QString lastError;
};
