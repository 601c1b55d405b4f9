// One language for driving lcdrx's window, as a user does:
//   "text:Ahoj"  types a text into Edit1 in place of what it holds, presses Enter
//   "clear"      presses Button2 ("Smaž LCD")
//   "light"      presses Button3 ("Podsvícení ON/OFF")
//   "com1", "com2", "offline"  choose the Port menu's items
// Performed on the window of the test's own, or on the built program's window
// under the tests' X server (text, clear and light only: there the menu is out
// of reach).
#pragma once

#include <QString>

class TForm1;

// A failed step fails the test.
void Perform(TForm1 *form, const QString &step);
bool Perform(unsigned long window, const QString &step);
