// The terminal's modes as they were when the simulator started, given back
// when it ends: a program that reads the terminal's keys (picocom, tio) sets
// it raw, and one that is killed leaves it so.
#pragma once

#include <termios.h>

class TerminalModes {
public:
    // Keeps the modes of standard input, when it is a terminal.
    TerminalModes();
    ~TerminalModes() { Restore(); }
    TerminalModes(const TerminalModes &) = delete;
    TerminalModes &operator=(const TerminalModes &) = delete;
    void Restore();

private:
    bool kept = false;
    termios modes{};
};
