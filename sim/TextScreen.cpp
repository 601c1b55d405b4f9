#include "TextScreen.h"

#include "TerminalPanel.h"

#include <QByteArray>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Lines of the program's kept under the panel in a pipe or a file.
constexpr int kPlainSaid = 4;
// The terminal's height when it does not say.
constexpr int kRowsUnknown = 24;

int terminalRows() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
        return size.ws_row;
    return kRowsUnknown;
}

QString at(int row) {
    return QStringLiteral("\x1b[%1;1H").arg(row);
}
} // namespace

TextScreen::TextScreen() : inPlace(::isatty(STDOUT_FILENO)) {}

TextScreen::~TextScreen() {
    if (!inPlace || !drawn)
        return;
    // The scroll region off (which takes the cursor home), wrapping and the
    // cursor on, and the next line under the picture for what comes after.
    write(QStringLiteral("\x1b[r\x1b[?7h\x1b[?25h") + at(lastRow) + QStringLiteral("\r\n"));
}

void TextScreen::Draw(const QString &header, const Panel &panel, const QStringList &said) {
    const QStringList picture = QStringList{header} + TerminalPanel(panel, inPlace);
    if (inPlace) {
        DrawInPlace(picture, said);
        return;
    }
    QString out = drawn ? QStringLiteral("\n") : QString();
    for (const QString &line : picture + said.mid(qMax(0, int(said.size()) - kPlainSaid)))
        out += line + QLatin1Char('\n');
    drawn = true;
    write(out);
}

bool TextScreen::Resized() const {
    return inPlace && drawn && terminalRows() != rowsDrawn;
}

void TextScreen::DrawInPlace(const QStringList &picture, const QStringList &said) {
    const int rows = terminalRows();
    rowsDrawn = rows;
    const int panelRows = int(picture.size());
    const int room = qMax(0, rows - panelRows);
    const QStringList shown = said.mid(qMax(0, int(said.size()) - room));
    // The cursor hidden while drawing, and no wrapping: a line longer than
    // the terminal is cut at its edge rather than pushing the rows below down.
    QString out = QStringLiteral("\x1b[?25l\x1b[?7l");
    if (!drawn)
        out += QStringLiteral("\x1b[2J");
    // Anything the terminal itself writes under the picture (a key echoed,
    // a line end typed) scrolls there and leaves the panel where it is.
    out += room >= 2 ? QStringLiteral("\x1b[%1;%2r").arg(panelRows + 1).arg(rows)
                     : QStringLiteral("\x1b[r");
    int row = 0;
    // On a terminal shorter than the picture, what fits of it.
    for (const QString &line : (picture + shown).mid(0, rows))
        out += at(++row) + line + QStringLiteral("\x1b[K");
    if (row < rows)
        out += at(row + 1) + QStringLiteral("\x1b[J");
    lastRow = row;
    // The cursor waits on the line after the program's last one.
    out += at(qMin(row + 1, rows)) + QStringLiteral("\x1b[?7h\x1b[?25h");
    drawn = true;
    write(out);
}

void TextScreen::write(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
