// What a program prints under the terminal panel: whole, and again a byte at a
// time, as its output may come. Both ways keep the same lines; what is kept is
// text only (no control, no escape, no C1 control that a terminal could obey)
// and bounded, however much the program writes.
#include "SaidLines.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const QByteArray said(reinterpret_cast<const char *>(bytes), qsizetype(size));
    SaidLines whole, bytewise;
    whole.Add(said);
    for (const char c : said)
        bytewise.Add(QByteArray(1, c));
    const QStringList lines = whole.Lines();
    if (lines != bytewise.Lines() || lines.size() > SaidLines::kKept + 1)
        std::abort();
    for (const QString &line : lines) {
        if (line.size() > SaidLines::kLongest)
            std::abort();
        for (const QChar c : line)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
                std::abort();
    }
    return 0;
}
