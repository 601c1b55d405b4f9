#include "Script.h"
#include "Ansi.h"
#include "Display.h"
#include "EndingSignals.h"
#include "InputText.h"
#include "NetworkAddress.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {
// Standard input, a line (or a piece of a long one) at a time, read on a
// thread of its own so that the event loop hears an ending signal while a
// read waits. The next piece is read only once the last one has been taken,
// so a fast writer waits on its pipe and at most two pieces are held here.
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

    // The next piece, nothing at the end of the input; runs the event loop
    // meanwhile, and gives up with nothing once `stop` says so.
    std::optional<TInputPiece> Next(bool (*stop)()) {
        QEventLoop wait;
        for (;;) {
            {
                const std::lock_guard<std::mutex> hold(shared->mutex);
                if (shared->piece) {
                    std::optional<TInputPiece> taken = std::move(shared->piece);
                    shared->piece.reset();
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
        std::optional<TInputPiece> piece;
        bool ended = false;
        bool abandoned = false;
        QEventLoop *waiter = nullptr; // set while Next waits in it
    };

    static void Read(Shared &state) {
        TInputCutter cutter;
        for (;;) {
            bool complete = false;
            bool ended = false;
            while (!complete) {
                const int byte = std::getc(stdin);
                if (byte == EOF) {
                    ended = true;
                    complete = cutter.End();
                    break;
                }
                complete = cutter.Add(char(byte));
            }
            std::unique_lock<std::mutex> hold(state.mutex);
            if (state.abandoned)
                return;
            if (complete)
                state.piece = cutter.Take();
            state.ended = ended;
            if (state.waiter)
                QMetaObject::invokeMethod(state.waiter, &QEventLoop::quit, Qt::QueuedConnection);
            state.changed.wait(hold, [&] { return !state.piece || state.abandoned; });
            if (ended || state.abandoned)
                return;
        }
    }

    std::shared_ptr<Shared> shared;
};

// A line of our own on standard error, at once: the run may go on for long.
void tell(const QString &line) {
    std::fputs(QStringLiteral("lcdrx: %1\n").arg(line).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// How often a device that is not there yet is looked for.
constexpr int kLookAgainMs = 200;
// A device node that the system has made or changed this recently may not
// have its owner and mode yet (udev sets them just after the kernel makes it).
constexpr qint64 kNewDeviceMs = 2000;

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
            if (pause)
                pause->quit();
        });
        QCoreApplication::processEvents();
        if (Ending())
            return {};
        if (!Open())
            return {Ending() ? 0 : 1, Ending() ? QString() : whyNotOpen, {}};
        TScriptOutcome outcome;
        const QString notice = driver.LastNotice();
        for (const TScriptStep &step : script.Steps) {
            if (Ending())
                break;
            if (!Step(step, &outcome))
                break;
        }
        // A server's port tells only now whether it took the last bytes.
        if (!driver.Finish() && outcome.Status == 0 && !Ending())
            outcome = {1, driver.LastError(), {}};
        outcome.Notice = notice;
        return outcome;
    }

private:
    static bool Ending() { return EndingSignals::Last() != 0; }

    // Opens the port, looking for it again while it is not there yet for as
    // long as --wait allows.
    bool Open() {
        const QDeadlineTimer deadline{std::chrono::seconds(script.WaitSeconds)};
        for (;;) {
            if (driver.Open())
                return true;
            whyNotOpen = driver.LastError();
            if (Ending() || script.WaitSeconds == 0 || !NotThereYet())
                return false;
            if (deadline.hasExpired()) {
                whyNotOpen += QStringLiteral(" (waited %1 s)").arg(script.WaitSeconds);
                return false;
            }
            QEventLoop waiting;
            pause = &waiting;
            QTimer::singleShot(std::min<qint64>(kLookAgainMs, deadline.remainingTime()), &waiting,
                               &QEventLoop::quit);
            waiting.exec();
            pause = nullptr;
            if (Ending())
                return false;
        }
    }

    // Whether a failed open may be of a device that is yet to come: a serial
    // device whose name leads to no file (an adapter not plugged in yet), or
    // whose node the system has only just made; any failure of a server's
    // port, which may not be up yet. On Windows a port's name is no file:
    // every failure counts.
    bool NotThereYet() const {
        const QString named = devices.Device(script.Port);
        if (LooksLikeAddress(named))
            return true;
        const QFileInfo device(named);
        return !device.exists() ||
               device.metadataChangeTime().msecsTo(QDateTime::currentDateTime()) < kNewDeviceMs;
    }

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
            return SendText(TextToAnsi(step.Text), true, outcome);
        // One reader for the program's whole input: a second "--send -" finds
        // it at its end.
        if (!input)
            input = std::make_unique<InputLines>();
        while (const std::optional<TInputPiece> piece = input->Next(&Runner::Ending)) {
            if (!piece->EndsLine && !script.Rows && !toldPieces) {
                tell(QStringLiteral("a line of standard input is longer than %1 bytes, more "
                                    "than one send carries within 4 s at 9600 baud: it goes "
                                    "in pieces of at most %1 bytes")
                         .arg(kLongestInputPiece));
                toldPieces = true;
            }
            if (!SendText(TextToAnsi(InputLineText(piece->Bytes)), piece->EndsLine, outcome))
                return false;
        }
        return true;
    }

    // A text's bytes, or a piece of them (`ends` when it is the last): with
    // --rows the text fills its row, cut or padded with spaces.
    bool SendText(const QByteArray &bytes, bool ends, TScriptOutcome *outcome) {
        if (!script.Rows)
            return Send(bytes, outcome);
        const qsizetype width = script.RowWidth;
        // What is past the row is never sent: it is counted, not kept.
        row += bytes.left(width - std::min(width, row.size()));
        rowCells += bytes.size();
        if (!ends)
            return true;
        ++texts;
        if (rowCells > width && !toldCut) {
            tell(QStringLiteral("--rows: text %1 has %2 cells, more than a row of %3: it is cut "
                                "to the row, as is any longer text after it")
                     .arg(texts)
                     .arg(rowCells)
                     .arg(width));
            toldCut = true;
        }
        const QByteArray cells = row.leftJustified(width, ' ');
        row.clear();
        rowCells = 0;
        return Send(cells, outcome);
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
        // A line that knows why it was lost says so.
        if (!driver.IsOpen() && !driver.LastError().isEmpty()) {
            *outcome = {1, driver.LastError(), {}};
            return false;
        }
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
    // The loop that a wait for the device runs, while it runs.
    QEventLoop *pause = nullptr;
    QString whyNotOpen;
    // The row that --rows is filling, the cells its text has, and the texts so far.
    QByteArray row;
    qsizetype rowCells = 0;
    int texts = 0;
    bool toldPieces = false;
    bool toldCut = false;
};
} // namespace

TScriptOutcome RunScript(const TScript &script, const TPortDevices &devices) {
    return Runner(script, devices).Run();
}
