// Where the program's few lines (help, version, a bad option) go when it was
// typed in a terminal.
#pragma once

// On Windows a program with windows has no console of its own: typed in a
// Command Prompt, it writes to that one, unless its output already goes
// somewhere (a file, a pipe). Elsewhere standard output is the terminal's.
void UseStartingConsole();

// Keeps Qt's notice that it switched a "C" locale to C.UTF-8 (Qt 6.8, on
// every start) off standard error, where a cron job would mail it each time:
// the program reads its arguments byte for byte whatever the locale. Other
// messages of Qt's pass as before. Nothing to keep quiet on Windows.
void QuietLocaleNotice();
