/*
 * Runs the simulator as a child process for a test and turns what it prints and logs into values
 * the test can compare. A SimRun starts the program in its constructor and ends it in its
 * destructor. In between, a test passes Output() to LastPanel() for the newest picture and reads
 * the log with LoggedBytes(); ExitCode() has meaning once WaitForEnd() has returned true.
 * MountsAndDevices() and GiveKeysTo() work without the process: one takes a snapshot of the
 * system, the other prepares the X keyboard before text is typed.
 */
#include "SimRun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>

#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

ShownPanel LastPanel(const QByteArray &output) {
    // Colour codes go first, so that the frame's corner stands in column 0 and mid(1, 20) counts
    // cells.
    static const QRegularExpression ansi(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));
    QString text = QString::fromUtf8(output);
    text.remove(ansi);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ShownPanel shown;
    for (qsizetype top = lines.size() - 1; top >= 0; --top) {
        if (!lines[top].startsWith(QChar(0x250C)) || top + 6 >= lines.size())
            continue;
        for (int row = 1; row <= 4; ++row)
            shown.rows << lines[top + row].mid(1, 20);
        shown.below = lines[top + 6];
        shown.found = true;
        break;
    }
    return shown;
}

QByteArray LoggedBytes(const QString &logFile) {
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    // The text up to a line's first space is skipped and the rest read as hex: "7 41 68" adds
    // "Ah".
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            bytes += QByteArray::fromHex(line.mid(space + 1));
    }
    return bytes;
}

QByteArray MountsAndDevices() {
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    mounts.open(QIODevice::ReadOnly);
    QByteArray all = mounts.readAll();
    // Device nodes are listed only with QDir::System.
    for (const QString &name :
         QDir(QStringLiteral("/dev")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden))
        all += name.toUtf8() + '\n';
    return all;
}

SimRun::SimRun(const QStringList &arguments, const QString &workingDir) {
    if (!workingDir.isEmpty())
        sim.setWorkingDirectory(workingDir);
    // Errors go to the test's own stderr, so Output() holds stdout alone.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(LCDRX_SIM), arguments);
    sim.waitForStarted(5000);
}

SimRun::~SimRun() {
    if (sim.state() == QProcess::NotRunning)
        return;
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();
    // After kill() this collects the process, so that QProcess is not destroyed while it still
    // runs.
    sim.waitForFinished(5000);
}

bool SimRun::WaitForEnd(int timeoutMs) {
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    return sim.state() == QProcess::NotRunning || sim.waitForFinished(timeoutMs);
}

int SimRun::ExitCode() const {
    return sim.exitStatus() == QProcess::NormalExit ? sim.exitCode() : -1;
}

QByteArray SimRun::Output() {
    // Reading empties QProcess's buffer; the member keeps the earlier part, so each call returns
    // everything since the start.
    output += sim.readAllStandardOutput();
    return output;
}

namespace {
// The X keysym of a character: Latin-1 as it is, Latin-2 at 0x100 plus its
// ISO 8859-2 code, anything else by its Unicode number.
xcb_keysym_t keysymOf(QChar c) {
    if (c.unicode() < 0x100)
        return c.unicode();
    QStringEncoder latin2("ISO-8859-2");
    const QByteArray code = latin2.encode(QString(c));
    // For example ř, 0xF8 in ISO 8859-2, becomes 0x1F8.
    if (!latin2.hasError() && code.size() == 1 && code != "?")
        return 0x100 + static_cast<unsigned char>(code.front());
    return 0x01000000 + c.unicode();
}
} // namespace

bool GiveKeysTo(const QString &text) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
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
                done = false;
                break;
            }
            std::vector<xcb_keysym_t> keysyms(size_t(perKey), 0);
            keysyms[0] = sym;
            // The shifted level gets the same symbol, so a held Shift does not change the
            // character.
            if (perKey > 1)
                keysyms[1] = sym;
            xcb_change_keyboard_mapping(connection, 1, xcb_keycode_t(free.back()), uint8_t(perKey),
                                        keysyms.data());
            free.pop_back();
            // A character that comes twice in the text takes one key.
            present.insert(sym);
        }
        // The keysyms lie inside this reply, so it is freed after the loop. The local vector hides
        // the plain name `free`.
        std::free(map);
    }
    // A round trip: the server has taken the new keys before xdotool asks for them.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return done;
}
