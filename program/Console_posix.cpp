#include "Console.h"

void UseStartingConsole() {}
