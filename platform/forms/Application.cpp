// The application: Qt's start and end, the message loop, message boxes and
// the dispatcher that keeps an escaping exception out of Qt's event loop.
#include "Desktop.h"
#include "Forms.h"

#include "signals/EndingSignals.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
TApplication theApplication;
} // namespace

TApplication *Application = &theApplication;

void Dispatch(const std::function<void()> &handler) noexcept {
    try {
        try {
            handler();
        } catch (const std::exception &error) {
            Application->ShowException(error);
        } catch (...) {
            Application->ShowException(Exception(QStringLiteral("Neznámá chyba")));
        }
    } catch (...) {
        // The error box itself failed (out of memory): there is nobody left to tell.
        std::fputs("lcdrx: an error could not be shown\n", stderr);
    }
}

// ---- application ----

namespace {
// A message box that sits in the middle of the screen once it has its size,
// whatever Qt's guess from the other windows would be.
class CentredBox : public QMessageBox {
public:
    CentredBox(Icon icon, const QString &caption, const QString &text)
        : QMessageBox(icon, caption, text) {
        addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    }

protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
};
} // namespace

namespace {
// Qt's messages while the application object is made, held back until it is
// known whether the desktop could be reached.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
std::mutex heldLock;
std::vector<HeldMessage> heldMessages;
QString startingProgram;

// Qt tells a desktop it cannot reach (a dead X server, a broken Wayland
// socket, a refused connection) with qFatal, which would abort with a core and
// a page of advice. A fatal message while starting ends the program with one
// line instead, naming the desktop that was asked for and the platform's reason.
void holdWhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    const std::lock_guard<std::mutex> guard(heldLock);
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, QByteArray(context.file), QByteArray(context.function),
                                QByteArray(context.category), context.line, text});
        return;
    }
    // The platforms' own warnings say why ("could not connect to display :9");
    // the plugin loader's line after each only repeats that the plugin failed.
    QStringList reasons;
    bool afterPlatformReason = false;
    for (const HeldMessage &message : heldMessages) {
        if (message.type == QtDebugMsg || message.type == QtInfoMsg)
            continue;
        const bool loader = message.category == "qt.qpa.plugin";
        if (!(loader && afterPlatformReason))
            reasons << message.text.simplified();
        afterPlatformReason = !loader;
    }
    if (reasons.isEmpty())
        reasons << text.section(QLatin1Char('\n'), 0, 0).simplified();
    QStringList asked;
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable))
            asked << QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                                 qEnvironmentVariable(variable));
    const QString line = QStringLiteral("%1: no graphical desktop can be reached (%2): %3\n")
                             .arg(startingProgram, asked.join(QLatin1String(", ")),
                                  reasons.join(QLatin1String("; ")));
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // The desktop is missing, the program is not broken: no abort, no core.
    std::_Exit(EXIT_FAILURE);
}

// Hands the held messages on, now that Qt runs, to whoever handled them before.
void passOnHeldMessages() {
    std::vector<HeldMessage> held;
    {
        const std::lock_guard<std::mutex> guard(heldLock);
        held.swap(heldMessages);
    }
    for (const HeldMessage &message : held) {
        const QMessageLogger logger(message.file.constData(), message.line,
                                    message.function.constData(), message.category.constData());
        switch (message.type) {
        case QtDebugMsg:
            logger.debug("%ls", qUtf16Printable(message.text));
            break;
        case QtInfoMsg:
            logger.info("%ls", qUtf16Printable(message.text));
            break;
        case QtWarningMsg:
            logger.warning("%ls", qUtf16Printable(message.text));
            break;
        default:
            logger.critical("%ls", qUtf16Printable(message.text));
            break;
        }
    }
}
} // namespace

TApplication::~TApplication() {
    DestroyForms();
}

void TApplication::Initialize(int &argc, char **argv) {
    if (QCoreApplication::instance())
        return;
    // Named as users type it, however it was started (build/lcdrx, /usr/bin/lcdrx).
    const QByteArray program =
        QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "lcdrx")).fileName().toLocal8Bit();
    // With nothing named, one plain sentence beats the platform's reasons.
    if (!DesktopNamed(argc, argv)) {
        std::fprintf(stderr,
                     "%s: needs a graphical desktop, and neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set\n",
                     program.constData());
        std::exit(EXIT_FAILURE);
    }
    startingProgram = QString::fromLocal8Bit(program);
    const QtMessageHandler previous = qInstallMessageHandler(holdWhileStarting);
    qtApp = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    passOnHeldMessages();
    LoadQtTranslations();
    // A program that catches them from its start hears them from here on, so
    // that one while a box waits at start is not lost.
    if (EndingSignals::Catching())
        ListenForEndingSignals();
}

void TApplication::ListenForEndingSignals() {
    if (endingSignals)
        return;
    // An ending signal closes any box that waits and ends the message loop, so
    // that the window is destroyed and its port released, lock file and all;
    // Run then raises the signal again for whoever is waiting.
    endingSignals = std::make_unique<EndingSignals>();
    QObject::connect(endingSignals.get(), &EndingSignals::Received, [] {
        while (auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            box->done(0);
        QCoreApplication::quit();
    });
}

void TApplication::Adopt(TForm *form) {
    forms.push_back(form);
    if (!mainForm)
        mainForm = form;
    // The form never calls the application: it says what happened to it, here.
    // Both are heard at once, in the form's own call (a direct connection).
    QObject::connect(form, &TForm::Closed, form, [this, form] {
        if (mainForm == form)
            QCoreApplication::quit();
    });
    QObject::connect(form, &TForm::Destroying, form, [this, form] { Forget(form); });
}

int TApplication::Run() {
    if (!mainForm)
        return 0;
    ListenForEndingSignals();
    int result = 0;
    // A signal that came while the window was being made ends it unseen.
    if (!EndingSignals::Last()) {
        mainForm->FocusFirst();
        mainForm->show();
        result = QApplication::exec();
    }
    DestroyForms();
    endingSignals.reset();
    // Qt is taken down before main returns, never from an exit handler.
    qtApp.reset();
    EndingSignals::RaiseLast();
    return result;
}

void TApplication::DestroyForms() {
    std::vector<TForm *> doomed;
    doomed.swap(forms);
    mainForm = nullptr;
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        delete *it;
}

void TApplication::Forget(TForm *form) {
    forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
    if (mainForm == form)
        mainForm = nullptr;
}

void TApplication::ShowException(const std::exception &error) {
    // The program is ending: nobody is left to answer a box.
    if (EndingSignals::Last())
        return;
    const auto *own = dynamic_cast<const Exception *>(&error);
    CentredBox box(QMessageBox::Critical, Title,
                   own ? own->Message : QString::fromLocal8Bit(error.what()));
    box.exec();
}

int TApplication::MessageBox(const QString &text, const QString &caption, TMsgDlgFlags,
                             const QString &reason) {
    if (EndingSignals::Last())
        return 1;
    CentredBox box(QMessageBox::NoIcon, caption, text);
    box.setInformativeText(reason);
    box.exec();
    return 1;
}
