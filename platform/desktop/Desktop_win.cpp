/*
 * Needs neither arguments nor environment: the answer here is fixed.
 */
#include "Desktop.h"

bool DesktopNamed(int, char **) {
    return true;
}
