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
    // Catches the signals from now on, before any Qt object exists: one that
    // arrives before an instance listens waits for it. A signal that the
    // program was started with ignored (nohup) stays ignored. Harmless when
    // called again.
    static void Catch();
    // Whether Catch has been called (and the signals are caught).
    static bool Catching();
    // Catches the signals (as Catch) and delivers them as Received from the
    // event loop; one instance at a time, made once the application exists.
    explicit EndingSignals(QObject *parent = nullptr);
    // Gives the signals back the action they had before Catch.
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
