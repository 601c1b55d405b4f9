// The panel in the terminal. On a terminal it is drawn in place at absolute
// positions, whatever modes the program has set on the terminal (a raw one
// returns to no left edge on a line end), with the program's latest lines
// under it in a scroll region of their own; into a pipe or a file each
// picture follows the one before, as plain text.
#pragma once

#include "Panel.h"

#include <QString>
#include <QStringList>

class TextScreen {
public:
    TextScreen();
    // Gives the terminal back: the whole screen scrolls again, the cursor
    // under the picture.
    ~TextScreen();
    TextScreen(const TextScreen &) = delete;
    TextScreen &operator=(const TextScreen &) = delete;

    void Draw(const QString &header, const Panel &panel, const QStringList &said);
    // Whether the terminal has another height than the picture was drawn for.
    bool Resized() const;

private:
    void DrawInPlace(const QStringList &picture, const QStringList &said);
    static void write(const QString &text);

    bool inPlace;
    bool drawn = false;
    int lastRow = 0;   // the last row the picture took, from 1
    int rowsDrawn = 0; // the terminal's height then
};
