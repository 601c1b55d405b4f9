/*
 * Saves standard input's terminal settings once and reapplies them, if they could be read.
 */
#include "TerminalModes.h"

#include <unistd.h>

TerminalModes::TerminalModes() {
    kept = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &modes) == 0;
}

void TerminalModes::Restore() {
    if (kept)
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes);
}
