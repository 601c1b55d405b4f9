// On Windows a program ends as a window closes; there are no ending signals
// to hear, and none is ever raised again.
#include "EndingSignals.h"

void EndingSignals::Catch() {}

bool EndingSignals::Catching() {
    return false;
}

EndingSignals::EndingSignals(QObject *parent) : QObject(parent) {}

EndingSignals::~EndingSignals() = default;

int EndingSignals::Last() {
    return 0;
}

void EndingSignals::RaiseLast() {}
