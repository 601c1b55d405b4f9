// The display shown in the terminal (--text): the panel, what the line tells,
// and what the program says, drawn anew on each change.
#pragma once

#include "Panel.h"
#include "SaidLines.h"
#include "TextScreen.h"

#include <QObject>
#include <QString>
#include <QTimer>

class LineEnd;
class Program;

class TerminalView : public QObject {
public:
    // `wiring`: what is wired to what, for the header; `programName`: the
    // program's name for the line that says how it ended.
    TerminalView(const Panel &panel, LineEnd &line, Program &program, const QString &wiring,
                 const QString &programName);
    // A line of the simulator's own under the panel, after its name.
    void Say(const QString &line);

private:
    void Redraw();

    const Panel &panel;
    TextScreen screen;
    SaidLines said;
    QString header;
    // A terminal made taller or shorter gets the picture and its scroll
    // region anew, also while nothing arrives.
    QTimer resizes;
};
