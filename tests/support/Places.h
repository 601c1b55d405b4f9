// Where a control is in lcdrx's window, found as a user finds it: by what it
// says (its accessible name, what a screen reader hears), or by its designer's
// name where it says nothing fixed (the lamp tells the link's state). Asked of
// the window itself, built by this test process from the program's code and
// shown on the same X server, so that the places follow the machine's fonts,
// style and menu bar; the designed numbers are the window suite's alone.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

namespace Places {
// The control's rectangle, with the top-left corner of the window's client
// side (as X counts it) as 0,0; empty, with a warning that names it, for a
// name that no control has.
QRect Named(const QString &accessibleName);
QRect OfObject(const QString &objectName);
// The window's client side.
QSize WindowSize();
} // namespace Places
