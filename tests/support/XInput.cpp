#include "XInput.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QStringEncoder>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace {
// A failed call says what failed, so that a test's failure can be read. A
// search that finds nothing fails too, and says nothing.
bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool finished = tool.waitForFinished(10000);
    if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        if (arguments.value(0) != QLatin1String("search"))
            qWarning("xdotool %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                     finished ? qPrintable(QStringLiteral("exit status %1").arg(tool.exitCode()))
                              : "did not finish in time");
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput().trimmed();
    return true;
}

// The X keysym of a character: Latin-1 as it is, Latin-2 at 0x100 plus its
// ISO 8859-2 code, anything else by its Unicode number.
xcb_keysym_t keysymOf(QChar c) {
    if (c.unicode() < 0x100)
        return c.unicode();
    QStringEncoder latin2("ISO-8859-2");
    const QByteArray code = latin2.encode(QString(c));
    if (!latin2.hasError() && code.size() == 1 && code != "?")
        return 0x100 + static_cast<unsigned char>(code.front());
    return 0x01000000 + c.unicode();
}

// Gives each character of `text` that the X server's keyboard lacks a key of its
// own. xdotool would otherwise lend a key to it for the moment of typing, and
// the program may read that key after it has been given back.
bool giveKeysTo(const QString &text) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        qWarning("cannot connect to the X server to give keys to \"%s\"", qPrintable(text));
        xcb_disconnect(connection);
        return false;
    }
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), uint8_t(count)),
        nullptr);
    bool done = map != nullptr;
    if (map) {
        const int perKey = map->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        QSet<xcb_keysym_t> present;
        std::vector<int> free;
        for (int key = 0; key < count; ++key) {
            bool empty = true;
            for (int level = 0; level < perKey; ++level) {
                const xcb_keysym_t sym = syms[key * perKey + level];
                present.insert(sym);
                empty = empty && sym == 0;
            }
            if (empty)
                free.push_back(first + key);
        }
        for (const QChar c : text) {
            const xcb_keysym_t sym = keysymOf(c);
            if (present.contains(sym))
                continue;
            if (free.empty()) {
                qWarning("no free key for \"%s\"", qPrintable(QString(c)));
                done = false;
                break;
            }
            std::vector<xcb_keysym_t> keysyms(size_t(perKey), 0);
            keysyms[0] = sym;
            if (perKey > 1)
                keysyms[1] = sym;
            xcb_change_keyboard_mapping(connection, 1, xcb_keycode_t(free.back()), uint8_t(perKey),
                                        keysyms.data());
            free.pop_back();
            present.insert(sym);
        }
        std::free(map);
    }
    // A round trip: the server has taken the new keys before xdotool asks for them.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return done;
}
} // namespace

namespace XInput {
unsigned long FindWindow(const QString &title, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    do {
        QByteArray ids;
        // xdotool says "not found" by its exit status.
        if (xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^") + title + QStringLiteral("$")},
                    &ids) &&
            !ids.isEmpty())
            return ids.split('\n').first().trimmed().toULong();
        QThread::msleep(100);
    } while (clock.elapsed() < timeoutMs);
    return 0;
}

qint64 WindowPid(unsigned long window) {
    QByteArray pid;
    xdotool({QStringLiteral("getwindowpid"), QString::number(window)}, &pid);
    return pid.toLongLong();
}

bool Click(unsigned long window, QPoint place, int button) {
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"),
                    QString::number(window), QString::number(place.x()), QString::number(place.y()),
                    QStringLiteral("click"), QString::number(button)});
}

bool Type(unsigned long window, const QString &text) {
    return giveKeysTo(text) && xdotool({QStringLiteral("type"), QStringLiteral("--window"),
                                        QString::number(window), text});
}

bool Key(unsigned long window, const QString &keys) {
    return xdotool(
        {QStringLiteral("key"), QStringLiteral("--window"), QString::number(window), keys});
}

void AskToClose(unsigned long window) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, and so a round trip: a request still on its way when the
    // connection closes may be dropped with it, and the window never asked.
    std::free(xcb_request_check(connection,
                                xcb_send_event_checked(connection, 0, xcb_window_t(window),
                                                       XCB_EVENT_MASK_NO_EVENT,
                                                       reinterpret_cast<const char *>(&message))));
    xcb_disconnect(connection);
}

QRect Geometry(unsigned long window) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QRect where;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t id = xcb_window_t(window);
        xcb_get_geometry_reply_t *size =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        if (size) {
            xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, id, size->root, 0, 0), nullptr);
            if (origin)
                where = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
            std::free(origin);
        }
        std::free(size);
    }
    xcb_disconnect(connection);
    return where;
}
} // namespace XInput
