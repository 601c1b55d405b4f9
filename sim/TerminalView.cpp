/*
 * Routes the line's, the program's and a resize timer's signals into one Redraw, which hands the
 * screen the current header, panel and kept lines.
 */
#include "TerminalView.h"

#include "LineEnd.h"
#include "Program.h"

TerminalView::TerminalView(const Panel &panel, LineEnd &line, Program &program,
                           const QString &wiring, const QString &programName)
    : panel(panel), header(QStringLiteral("lcdrx-sim: ") + wiring) {
    // The panel must already hold the new bytes when Redraw runs: main connects feedPanel to the
    // same signal before it makes this view, and Qt calls slots in order of connection.
    connect(&line, &LineEnd::Arrived, this, &TerminalView::Redraw);
    connect(&line, &LineEnd::Told, this, &TerminalView::Say);
    connect(&program, &Program::Said, this, [this](const QByteArray &bytes) {
        said.Add(bytes);
        Redraw();
    });
    connect(&program, &Program::Ended, this, [this, programName](int status) {
        header = QStringLiteral("lcdrx-sim: %1 ended with status %2").arg(programName).arg(status);
        Redraw();
    });
    connect(&resizes, &QTimer::timeout, this, [this] {
        if (screen.Resized())
            Redraw();
    });
    // A height change is noticed within about half a second.
    resizes.start(500);
    Redraw();
}

void TerminalView::Say(const QString &line) {
    said.Add(QStringLiteral("lcdrx-sim: %1\n").arg(line).toLocal8Bit());
    Redraw();
}

void TerminalView::Redraw() {
    screen.Draw(header, panel, said.Lines());
}
