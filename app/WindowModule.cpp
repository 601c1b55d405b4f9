// The window's module: the program hands it its options once it knows that
// a window is wanted.
#include "EndingSignals.h"
#include "Unit1.h"
#include "Window.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdlib>

extern "C" Q_DECL_EXPORT int lcdrx_run_window(int &argc, char **argv, const TPortDevices &devices,
                                              THeardBefore *heardBefore) {
    // The window hears the ending signals from here on; one that the program
    // heard while it loaded this module is delivered here again, so that it is
    // not lost.
    EndingSignals::Catch();
    if (const int number = heardBefore ? heardBefore() : 0)
        std::raise(number);
    if (!Application->Initialize(argc, argv))
        return EXIT_FAILURE;
    // Wayland names the window after its menu entry, lcdrx.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("lcdrx"));
    Application->Title = QStringLiteral("Ovládání pro displej LCD RX50714");
    Application->CreateForm(Form1, devices);
    return Application->Run();
}
