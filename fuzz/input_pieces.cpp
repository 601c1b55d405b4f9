// Standard input as script mode cuts it into texts: any bytes, fed one at a
// time, with the longest piece chosen by the first byte (small, so that cuts
// are many). No piece is longer than that or holds a line end, and the
// pieces with their line ends give the input back, CR LF as LF.
#include "InputPieces.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype longest = 1 + bytes[0] % 16;
    const QByteArray input(reinterpret_cast<const char *>(bytes) + 1, qsizetype(size - 1));
    TInputCutter cutter(longest);
    QByteArray back;
    const auto check = [&](const TInputPiece &piece) {
        if (piece.Bytes.size() > longest || piece.Bytes.contains('\n'))
            std::abort();
        if (!piece.EndsLine && piece.Bytes.isEmpty())
            std::abort();
        back += piece.Bytes;
    };
    for (const char byte : input)
        if (cutter.Add(byte)) {
            const TInputPiece piece = cutter.Take();
            check(piece);
            if (piece.EndsLine)
                back += '\n';
        }
    if (cutter.End())
        check(cutter.Take());
    if (back != QByteArray(input).replace("\r\n", "\n"))
        std::abort();
    return 0;
}
