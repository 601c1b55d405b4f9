// The program that drives the display, started with the display's device in
// its arguments, and ended with the simulator.
#pragma once

#include "OutputTerminal.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <utility>

struct Launch {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QString name;  // what the user knows the program as
    QString error; // why there is no program to start; empty when there is
};

// How to start the program. Without `command`, lcdrx with `--com1 DEVICE`
// (`--com2 DEVICE` with `com2`), found beside lcdrx-sim (in `besideDir`) or on
// PATH. Otherwise `command` as given, the device in place of each `{}` in its
// arguments, and each of `more`'s marks (as "{port}") by its text, or the
// device after them when none has any. With `error` set when lcdrx cannot be
// found.
Launch PlanLaunch(const QString &device, bool com2, const QStringList &command,
                  const QString &besideDir, const QList<std::pair<QString, QString>> &more = {});

class Program : public QObject {
    Q_OBJECT
public:
    explicit Program(QObject *parent = nullptr);
    // The program reads the simulator's standard input. `captureOutput`: what
    // the program says comes as Said() rather than straight to the
    // simulator's own output, written to a terminal of its own (or, where none
    // can be made, a pipe).
    void Start(const Launch &launch, bool captureOutput);
    // Asks the program to end, and makes it after a grace time.
    void Stop();
    bool Running() const { return process.state() != QProcess::NotRunning; }

signals:
    // The status to leave with: the program's exit code, or 128 + the signal
    // that ended it.
    void Ended(int status);
    void Said(const QByteArray &text);

private:
    QProcess process;
    QTimer grace;
    OutputTerminal output;
};
