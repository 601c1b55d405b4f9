// Standard input cut into the texts that script mode sends: a line at each
// line end, and a line longer than one send can carry in pieces, so that what
// is held stays bounded whatever the input.
#pragma once

#include <QByteArray>

// What one send carries within its 4 s at 9600 baud (960 bytes a second),
// with a quarter of a second to spare.
inline constexpr qsizetype kLongestInputPiece = 3600;

struct TInputPiece {
    // Without its line end (LF, or CR LF); NULs and other bytes as they came.
    QByteArray Bytes;
    // False when the line goes on in the next piece.
    bool EndsLine = true;
};

class TInputCutter {
public:
    explicit TInputCutter(qsizetype longest = kLongestInputPiece) : longest(longest) {}

    // Takes the next byte of the input; true when that completes a piece,
    // which Take gives before the next byte is added.
    bool Add(char byte);
    // At the end of the input: true when a last line without its line end
    // is left, which Take gives.
    bool End();
    TInputPiece Take();

private:
    // Where to cut a line that is too long: never inside a character of
    // UTF-8, nor between a letter and the accents that follow it, where
    // the bytes allow.
    qsizetype CutPoint() const;

    qsizetype longest;
    QByteArray pending;
    TInputPiece ready;
};
