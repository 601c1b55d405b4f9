// The wire's pace: how many characters a serial line at the sender's settings
// has carried by a moment. The module takes a character once its stop bits
// are on the wire, no sooner, so the display takes no more than that; what
// the sender writes beyond it waits in the line, as it waits in a real port's
// queue.
#pragma once

#include "LineSettings.h"

#include <QtGlobal>

class LinePace {
public:
    // Bits on the wire for one character: start, data, parity and stop bits.
    static int BitsPerCharacter(const LineSettings &settings);

    // How many characters may be taken at `now` (nanoseconds, any steady
    // clock); unlimited (-1) where the speed is not known. A wire that was
    // idle starts carrying at `now`.
    qint64 Due(qint64 now, const LineSettings &settings);
    // `count` characters were taken; `drained`: the line had no more.
    void Took(qint64 count, bool drained);
    // Nanoseconds from `now` until the next character is due; 0 when the wire
    // is idle.
    qint64 NextIn(qint64 now) const;

private:
    bool carrying = false;
    qint64 nextDone = 0;  // when the character now on the wire is complete
    qint64 character = 0; // one character's time, in nanoseconds
};
