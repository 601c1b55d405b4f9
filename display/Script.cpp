#include "Script.h"
#include "Ansi.h"
#include "Display.h"
#include "EndingSignals.h"
#include "InputText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {
// Standard input, a line at a time, read on a thread of its own so that the
// event loop hears an ending signal while a read waits. The next line is read
// only once the last one has been taken, so a fast writer waits on its pipe
// and at most one line is held here.
class InputLines {
public:
    InputLines() : shared(std::make_shared<Shared>()) {
        std::thread([state = shared] { Read(*state); }).detach();
    }
    ~InputLines() {
        // The thread may be blocked in a read for as long as the input pleases;
        // it is left to end with the process, with nothing of ours to touch.
        const std::lock_guard<std::mutex> hold(shared->mutex);
        shared->abandoned = true;
        shared->changed.notify_all();
    }
    InputLines(const InputLines &) = delete;
    InputLines &operator=(const InputLines &) = delete;

    // The next line (without its line end, CR LF or LF), nothing at the end of
    // the input; runs the event loop meanwhile, and gives up with nothing once
    // `stop` says so.
    std::optional<QByteArray> Next(bool (*stop)()) {
        QEventLoop wait;
        for (;;) {
            {
                const std::lock_guard<std::mutex> hold(shared->mutex);
                if (shared->line) {
                    std::optional<QByteArray> taken = std::move(shared->line);
                    shared->line.reset();
                    shared->changed.notify_all();
                    return taken;
                }
                if (shared->ended || stop())
                    return std::nullopt;
                // Whatever comes from here on quits the loop, also before it runs.
                shared->waiter = &wait;
            }
            wait.exec();
            const std::lock_guard<std::mutex> hold(shared->mutex);
            shared->waiter = nullptr;
        }
    }

    // Wakes Next from outside (an ending signal).
    void Wake() {
        const std::lock_guard<std::mutex> hold(shared->mutex);
        if (shared->waiter)
            QMetaObject::invokeMethod(shared->waiter, &QEventLoop::quit, Qt::QueuedConnection);
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<QByteArray> line;
        bool ended = false;
        bool abandoned = false;
        QEventLoop *waiter = nullptr; // set while Next waits in it
    };

    static void Read(Shared &state) {
        for (;;) {
            QByteArray line;
            bool complete = false;
            char chunk[4096];
            while (std::fgets(chunk, sizeof chunk, stdin)) {
                line += chunk;
                if (line.endsWith('\n')) {
                    complete = true;
                    break;
                }
            }
            const bool ended = !complete;
            if (complete) {
                line.chop(1);
                if (line.endsWith('\r'))
                    line.chop(1);
            }
            std::unique_lock<std::mutex> hold(state.mutex);
            if (state.abandoned)
                return;
            // A last line without its line end is a line too.
            if (complete || !line.isEmpty())
                state.line = std::move(line);
            state.ended = ended;
            if (state.waiter)
                QMetaObject::invokeMethod(state.waiter, &QEventLoop::quit, Qt::QueuedConnection);
            state.changed.wait(hold, [&] { return !state.line || state.abandoned; });
            if (ended || state.abandoned)
                return;
        }
    }

    std::shared_ptr<Shared> shared;
};

class Runner {
public:
    Runner(const TScript &script, const TPortDevices &devices)
        : script(script), devices(devices), driver(nullptr, devices) {
        driver.ComPort = script.Port;
        SetDisplayLine(driver);
        // An ending signal stops a send at once: the port is let go without
        // waiting for bytes that nobody is to see.
        driver.StopWaiting = &Runner::Ending;
    }

    TScriptOutcome Run() {
        // The signals held since main's first line are heard from here on.
        EndingSignals ending;
        QObject::connect(&ending, &EndingSignals::Received, [this] {
            if (input)
                input->Wake();
        });
        QCoreApplication::processEvents();
        if (Ending())
            return {};
        if (!driver.Open())
            return {1, driver.LastError(), {}};
        TScriptOutcome outcome;
        const QString notice = driver.LastNotice();
        for (const TScriptStep &step : script.Steps) {
            if (Ending())
                break;
            if (!Step(step, &outcome))
                break;
        }
        driver.Close();
        outcome.Notice = notice;
        return outcome;
    }

private:
    static bool Ending() { return EndingSignals::Last() != 0; }

    bool Step(const TScriptStep &step, TScriptOutcome *outcome) {
        switch (step.Kind) {
        case TScriptStep::Clear:
            return Send(QByteArray(1, char(kClearCommand)), outcome);
        case TScriptStep::Backlight:
            return Send(QByteArray(1, char(kBacklightCommand)), outcome);
        case TScriptStep::Send:
            break;
        }
        if (!step.FromInput)
            return Send(TextToAnsi(step.Text), outcome);
        // One reader for the program's whole input: a second "--send -" finds
        // it at its end.
        if (!input)
            input = std::make_unique<InputLines>();
        while (const std::optional<QByteArray> line = input->Next(&Runner::Ending))
            if (!Send(TextToAnsi(InputLineText(*line)), outcome))
                return false;
        return true;
    }

    // The bytes, on the line, within the output time.
    bool Send(const QByteArray &bytes, TScriptOutcome *outcome) {
        const QDeadlineTimer deadline{qint64(driver.OutputTimeout)};
        if (driver.SendString(bytes) && driver.Drain(int(deadline.remainingTime())))
            return true;
        // Stopped by an ending signal: the program ends by it, with no reason to tell.
        if (Ending())
            return false;
        // A device that is gone says so through the event loop.
        QCoreApplication::processEvents();
        QString why;
        if (!driver.IsOpen())
            why = QStringLiteral("the device went away during a send");
        else if (deadline.hasExpired())
            why = QStringLiteral("the display did not take %1 bytes within %2 ms; is the line "
                                 "stopped, or is the device another than the display?")
                      .arg(bytes.size())
                      .arg(driver.OutputTimeout);
        else
            why = QStringLiteral("the device refused the bytes");
        *outcome = {1, QStringLiteral("%1: %2").arg(devices.Hint(script.Port), why), {}};
        return false;
    }

    const TScript &script;
    const TPortDevices &devices;
    TCommPortDriver driver;
    std::unique_ptr<InputLines> input;
};
} // namespace

TScriptOutcome RunScript(const TScript &script, const TPortDevices &devices) {
    return Runner(script, devices).Run();
}
