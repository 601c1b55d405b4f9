// What a user does to a real window under the tests' X server, through xdotool
// and the X protocol: find it, click it, type into it, close it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

namespace XInput {
// The id of the first mapped window with this exact title, or 0 when none
// appeared within the time.
unsigned long FindWindow(const QString &title, int timeoutMs);
// The process that owns the window, as the window says; 0 if unknown.
qint64 WindowPid(unsigned long window);
// A click at a place in the window (its top-left corner is 0,0): the left
// button, or another (3: the right one).
bool Click(unsigned long window, QPoint place, int button = 1);
// Types a text as keys, any letter the keyboard lacks included.
bool Type(unsigned long window, const QString &text);
// Presses keys by their X names: "Return", "ctrl+a".
bool Key(unsigned long window, const QString &keys);
// Asks the window to close, as a window manager does for its close box or
// Alt+F4 (WM_DELETE_WINDOW).
void AskToClose(unsigned long window);
// Where a window sits on the screen.
QRect Geometry(unsigned long window);
} // namespace XInput
