#include "InputPieces.h"

namespace {
// How far back a cut looks for a byte of its liking.
constexpr qsizetype kCutLookBack = 64;

bool isAscii(char byte) {
    return (static_cast<unsigned char>(byte) & 0x80) == 0;
}
bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}
} // namespace

bool TInputCutter::Add(char byte) {
    if (byte == '\n') {
        if (pending.endsWith('\r'))
            pending.chop(1);
        ready = {pending, true};
        pending.clear();
        return true;
    }
    pending += byte;
    if (pending.size() <= longest)
        return false;
    const qsizetype cut = CutPoint();
    ready = {pending.left(cut), false};
    pending.remove(0, cut);
    return true;
}

bool TInputCutter::End() {
    if (pending.isEmpty())
        return false;
    ready = {pending, true};
    pending.clear();
    return true;
}

TInputPiece TInputCutter::Take() {
    TInputPiece taken = std::move(ready);
    ready = {};
    return taken;
}

qsizetype TInputCutter::CutPoint() const {
    // Before an ASCII byte: no character of UTF-8 or of a code page of two
    // bytes is split there, and no accent follows it.
    for (qsizetype at = longest; at > 0 && at >= longest - kCutLookBack; --at)
        if (isAscii(pending.at(at)))
            return at;
    for (qsizetype at = longest; at > 0 && at >= longest - 3; --at)
        if (!isContinuation(pending.at(at)))
            return at;
    return longest;
}
