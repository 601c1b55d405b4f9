// The built program and its desktop: on small and magnified screens the window
// is moved onto the screen, and with no desktop to be reached the program says
// so in one line and ends.
#include "WindowFacts.h"
#include "support/Boxes.h"
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/XInput.h"
#include "support/Xvfb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// A 32-bit property of a window on the server in DISPLAY, empty if unset.
QVector<quint32> cardinals(unsigned long window, const char *name) {
    QVector<quint32> values;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        xcb_window_t id = xcb_window_t(window);
        if (!id)
            id = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, id, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 16),
                nullptr);
            if (property && property->format == 32) {
                const auto *data = static_cast<const quint32 *>(xcb_get_property_value(property));
                values = QVector<quint32>(data, data + xcb_get_property_value_length(property) / 4);
            }
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return values;
}

// Openbox, a window manager that frames windows, on the server in DISPLAY,
// with a home of its own.
class WindowManager {
public:
    WindowManager() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        manager.setProcessEnvironment(environment);
        manager.setStandardOutputFile(QProcess::nullDevice());
        manager.setStandardErrorFile(QProcess::nullDevice());
        manager.start(QStringLiteral("openbox"), {});
    }
    ~WindowManager() {
        manager.terminate();
        manager.waitForFinished(5000);
    }
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    // Whether it has taken over the screen.
    bool Managing() const { return !cardinals(0, "_NET_SUPPORTING_WM_CHECK").isEmpty(); }

private:
    QTemporaryDir home;
    QProcess manager;
};

// The window's frame on the screen: the window itself, grown by the borders
// and caption bar that a window manager put around it.
QRect frameOf(unsigned long window) {
    const QRect inside = XInput::Geometry(window);
    const QVector<quint32> extents = cardinals(window, "_NET_FRAME_EXTENTS");
    if (extents.size() != 4)
        return inside;
    return inside.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
}

// The environment the program gets: this one, without anything that names a
// desktop or a scale, plus `extra`.
QProcessEnvironment desktopEnvironment(const QStringList &extra) {
    QProcessEnvironment environment = WithoutDesktop();
    for (const char *name :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_AUTO_SCREEN_SCALE_FACTOR", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    for (const QString &setting : extra)
        environment.insert(setting.section(QLatin1Char('='), 0, 0),
                           setting.section(QLatin1Char('='), 1));
    return environment;
}

// The program on a terminal of its own, with the lamps in its working folder.
struct Program {
    explicit Program(const QProcessEnvironment &environment)
        : lcdrx(QStringLiteral(LCDRX_PROGRAM), {QStringLiteral("--com1"), com1.Path()},
                lamps.Path(), environment, Child::KeepErrors) {}
    Pty com1;
    LampDir lamps;
    Child lcdrx;
};
} // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private slots:
    // The program places its window before a window manager frames it, and
    // counts a classic frame (4 px borders, a 19 px caption) around it; the
    // frame's top left corner is the same with or without a manager. Without
    // one the window is its own frame. Places and sizes are in the screen's
    // pixels; the size is the window's own, inside the frame.
    void theWindowLiesOnTheScreen_data() {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<QSize>("size");
        const QSize one(351, 255);
        const QSize two(702, 510);
        for (const bool managed : {false, true}) {
            const char *by = managed ? ", framed" : "";
            // clang-format off
            QTest::addRow("640 x 480%s", by)       << managed << QSize(640, 480)  << 1 << QPoint(281, 115) << one;
            QTest::addRow("800 x 600%s", by)       << managed << QSize(800, 600)  << 1 << QPoint(408, 115) << one;
            QTest::addRow("1024 x 768%s", by)      << managed << QSize(1024, 768) << 1 << QPoint(408, 115) << one;
            QTest::addRow("800 x 600 at 2%s", by)  << managed << QSize(800, 600)  << 2 << QPoint(82, 36)   << two;
            QTest::addRow("1024 x 768 at 2%s", by) << managed << QSize(1024, 768) << 2 << QPoint(306, 204) << two;
            // Larger than the screen: not shrunk, its caption bar and menu in reach.
            QTest::addRow("640 x 480 at 2%s", by)  << managed << QSize(640, 480)  << 2 << QPoint(0, 0)     << two;
            // clang-format on
        }
    }
    void theWindowLiesOnTheScreen() {
        QFETCH(bool, managed);
        QFETCH(QSize, screen);
        QFETCH(int, scale);
        QFETCH(QPoint, corner);
        QFETCH(QSize, size);
        if (managed && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            QSKIP("openbox is not installed");
        Xvfb server(screen, Xvfb::LeaveDisplayAlone);
        QVERIFY2(!server.Display().isEmpty(), "Xvfb started");
        qputenv("DISPLAY", server.Display().toLatin1());
        std::unique_ptr<WindowManager> manager;
        if (managed) {
            manager = std::make_unique<WindowManager>();
            QTRY_VERIFY2_WITH_TIMEOUT(manager->Managing(), "the window manager runs", 10000);
        }
        Program program(desktopEnvironment({QStringLiteral("DISPLAY=") + server.Display(),
                                            QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale)}));
        const unsigned long id = XInput::FindWindow(WindowFacts::kMainCaption, 15000);
        QVERIFY2(id, "the window appeared");
        if (managed)
            QTRY_COMPARE_WITH_TIMEOUT(cardinals(id, "_NET_FRAME_EXTENTS").size(), 4, 5000);
        const QRect frame = frameOf(id);
        const QString where = QStringLiteral("frame %1,%2 %3 x %4")
                                  .arg(frame.x())
                                  .arg(frame.y())
                                  .arg(frame.width())
                                  .arg(frame.height());
        QVERIFY2(managed == (frame.size() != size), qPrintable(where));
        QCOMPARE(frame.topLeft(), corner);
        QCOMPARE(XInput::Geometry(id).size(), size);
        const bool fits = frame.width() <= screen.width() && frame.height() <= screen.height();
        QVERIFY2(!fits || QRect(QPoint(0, 0), screen).contains(frame), qPrintable(where));
        QVERIFY(program.lcdrx.Running());
    }

    // Whatever keeps the desktop out of reach, the program ends at once with
    // status 1 and one line that names what it was given; no abort, no core.
    void withNoDesktopItSaysSoInOneLine_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("named");
        QTest::newRow("nothing named") << "none"
                                       << "DISPLAY";
        QTest::newRow("a server that is not there") << "gone"
                                                    << "DISPLAY=";
        QTest::newRow("a server that was killed") << "killed"
                                                  << "DISPLAY=";
        QTest::newRow("a broken WAYLAND_DISPLAY") << "wayland"
                                                  << "WAYLAND_DISPLAY=lcdrx-absent-0";
        QTest::newRow("a broken WAYLAND_DISPLAY and a dead server")
            << "both"
            << "WAYLAND_DISPLAY=lcdrx-absent-0";
    }
    void withNoDesktopItSaysSoInOneLine() {
        QFETCH(QString, situation);
        QFETCH(QString, named);
        // A number of the test's own: no other server may take it up between
        // the end of this one and the program's start.
        Xvfb server(QSize(640, 480), Xvfb::LeaveDisplayAlone, Xvfb::UnheldNumber());
        QVERIFY2(!server.Display().isEmpty(), "Xvfb started");
        const bool killed =
            situation == QLatin1String("killed") || situation == QLatin1String("both");
        server.Stop(killed);
        QVERIFY2(!killed ||
                     QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + server.Display().mid(1)),
                 "the killed server left its socket behind");
        QTemporaryDir runtime;
        QStringList settings;
        if (situation == QLatin1String("gone") || situation == QLatin1String("killed") ||
            situation == QLatin1String("both"))
            settings << QStringLiteral("DISPLAY=") + server.Display();
        if (situation == QLatin1String("wayland") || situation == QLatin1String("both"))
            settings << QStringLiteral("WAYLAND_DISPLAY=lcdrx-absent-0")
                     << QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path();
        if (named == QLatin1String("DISPLAY="))
            named += server.Display();

        Program program(desktopEnvironment(settings));
        QVERIFY2(program.lcdrx.WaitForEnd(15000), "the program ends by itself");
        const QByteArray said = program.lcdrx.Errors();
        QCOMPARE(program.lcdrx.Status(), 1);
        QVERIFY2(said.endsWith('\n') && said.count('\n') == 1, said.constData());
        QVERIFY2(said.startsWith("lcdrx: "), said.constData());
        QVERIFY2(said.contains(named.toLocal8Bit()), said.constData());
        QVERIFY2(!said.contains("Reinstalling"), said.constData());
        QCOMPARE(program.lcdrx.Output(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_desktop.moc"
