// The application: Qt's start and end, the message loop, message boxes and
// the dispatcher that keeps an escaping exception out of Qt's event loop.
#include "Forms.h"

#include "signals/EndingSignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

TApplication::~TApplication() {
    DestroyForms();
}

void TApplication::Initialize(int &argc, char **argv) {
    if (QCoreApplication::instance())
        return;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a desktop Qt would abort with several lines; one says it all.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "%s: needs a graphical desktop, and neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set\n",
                     argc > 0 ? argv[0] : "lcdrx");
        std::exit(EXIT_FAILURE);
    }
#endif
    qtApp = std::make_unique<QApplication>(argc, argv);
}

void TApplication::Adopt(TForm *form) {
    forms.push_back(form);
    if (!mainForm)
        mainForm = form;
}

int TApplication::Run() {
    if (!mainForm)
        return 0;
    // An ending signal ends the message loop, so that the window is destroyed
    // and its port released, lock file and all; then the signal is raised
    // again for whoever is waiting.
    auto endingSignals = std::make_unique<EndingSignals>();
    QObject::connect(endingSignals.get(), &EndingSignals::Received,
                     [] { QCoreApplication::quit(); });
    mainForm->FocusFirst();
    mainForm->show();
    const int result = QApplication::exec();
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
    const auto *own = dynamic_cast<const Exception *>(&error);
    CentredBox box(QMessageBox::Critical, Title,
                   own ? own->Message : QString::fromLocal8Bit(error.what()));
    box.exec();
}

int TApplication::MessageBox(const QString &text, const QString &caption, TMsgDlgFlags) {
    CentredBox box(QMessageBox::NoIcon, caption, text);
    box.exec();
    return 1;
}
