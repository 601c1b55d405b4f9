/*
 * Due counts the characters complete by now; Took then moves nextDone past those taken, by the
 * character time Due stored.
 */
#include "LinePace.h"

namespace {
constexpr qint64 kSecond = 1000000000;
}

int LinePace::BitsPerCharacter(const LineSettings &settings) {
    return 1 + settings.DataBits + (settings.Parity == 'N' ? 0 : 1) + settings.StopBits;
}

qint64 LinePace::Due(qint64 now, const LineSettings &settings) {
    if (settings.Speed <= 0) {
        carrying = false;
        return -1;
    }
    character = BitsPerCharacter(settings) * kSecond / settings.Speed;
    if (!carrying) {
        carrying = true;
        nextDone = now + character;
    }
    // At 9600 8N1 a character lasts 1041666 ns: one is due at nextDone itself, two 1041666 ns
    // later.
    return now < nextDone ? 0 : 1 + (now - nextDone) / qMax<qint64>(1, character);
}

void LinePace::Took(qint64 count, bool drained) {
    // Counted from the old nextDone, not the present, so a late call loses no line time.
    nextDone += count * character;
    if (drained)
        carrying = false;
}

qint64 LinePace::NextIn(qint64 now) const {
    return carrying ? qMax<qint64>(0, nextDone - now) : 0;
}
