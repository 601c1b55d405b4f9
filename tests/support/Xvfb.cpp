#include "Xvfb.h"

#include <QElapsedTimer>
#include <QThread>

#include <xcb/xcb.h>

#include <cstring>

Xvfb::Xvfb() {
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // -noreset: by default the server resets whenever its last client leaves,
    // and refuses a client that connects at that moment; between two test
    // steps nobody may be connected.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!server.waitForStarted(5000))
        return;
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.contains('\n') && clock.elapsed() < 10000 &&
           server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return;
    display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", display.toLatin1());
}

Xvfb::~Xvfb() {
    server.terminate();
    server.waitForFinished(3000);
}

unsigned long Xvfb::FindWindow(const QString &title, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("^") + title + QStringLiteral("$")});
        search.waitForFinished(5000);
        const QList<QByteArray> ids = search.readAllStandardOutput().split('\n');
        if (!ids.first().trimmed().isEmpty())
            return ids.first().trimmed().toULong();
        QThread::msleep(100);
    }
    return 0;
}

void Xvfb::AskToClose(unsigned long window) {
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
    xcb_send_event(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    xcb_disconnect(connection);
}

QRect Xvfb::Geometry(unsigned long window) {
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
