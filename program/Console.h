// Where the program's few lines (help, version, a bad option) go when it was
// typed in a terminal.
#pragma once

// On Windows a program with windows has no console of its own: typed in a
// Command Prompt, it writes to that one, unless its output already goes
// somewhere (a file, a pipe). Elsewhere standard output is the terminal's.
void UseStartingConsole();
