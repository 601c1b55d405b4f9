// The signals that ask a program to end (SIGTERM from kill or logout, SIGINT
// from Ctrl+C, SIGHUP from a closed terminal), delivered as a Qt signal on the
// GUI thread through a self-pipe, so that the program can close its window and
// its port before it goes.
#pragma once

#include <QObject>

class QSocketNotifier;

class EndingSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on; one instance at a time.
    explicit EndingSignals(QObject *parent = nullptr);
    // Gives the signals back their default action.
    ~EndingSignals() override;

    // The last ending signal that arrived, 0 when none did.
    static int Last();
    // Ends the process by the signal that arrived, with the default action, so
    // that whoever waits for it sees it ended by that signal; returns when none
    // arrived.
    static void RaiseLast();

signals:
    void Received(int signalNumber);

private:
    QSocketNotifier *notifier = nullptr;
};
