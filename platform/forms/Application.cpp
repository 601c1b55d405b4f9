// The application: Qt's start and end, the message loop, message boxes and
// the dispatcher that keeps an escaping exception out of Qt's event loop.
#include "Desktop.h"
#include "Forms.h"

#include "EndingSignals.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>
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
        std::fputs("an error could not be shown\n", stderr);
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

TApplication::~TApplication() {
    DestroyForms();
}

bool TApplication::Initialize(int &argc, char **argv) {
    if (QCoreApplication::instance())
        return true;
    // Named as users type it, however it was started (build/lcdrx,
    // /usr/bin/lcdrx, C:\Program Files\lcdrx\lcdrx.exe).
    QString program =
        QFileInfo(QString::fromLocal8Bit(argc > 0 && argv[0] ? argv[0] : "")).fileName();
    if (program.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        program.chop(4);
    // With nothing named, one plain sentence beats the platform's reasons.
    if (!DesktopNamed(argc, argv)) {
        std::fprintf(stderr,
                     "%s: needs a graphical desktop, and neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set\n",
                     program.toLocal8Bit().constData());
        return false;
    }
    programName = program;
    qtApp = StartDesktop(argc, argv, program, QString(), EXIT_FAILURE);
    LoadQtTranslations();
    // A program that catches them from its start hears them from here on, so
    // that one while a box waits at start is not lost.
    if (EndingSignals::Catching())
        ListenForEndingSignals();
    return true;
}

void TApplication::Report(const QString &line) {
    const QString text = QStringLiteral("%1: %2\n").arg(programName, line);
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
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
        // Before the message loop runs, quit does nothing: a wait of the
        // window's making (a network port's connect) ends here all the same.
        QThread::currentThread()->exit();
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
