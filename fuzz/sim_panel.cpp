// The virtual display fed what a program sends it, at the line settings that
// program chose (the input's first two bytes): the module's receiver at 9600
// 8N1, then its panel. Whatever arrives, and however it is split, the panel
// keeps its 4 rows of 20 cells and shows the same.
#include "LineSettings.h"
#include "Panel.h"
#include "TerminalPanel.h"

#include <cstdint>
#include <cstdlib>

namespace {
constexpr int kSpeeds[] = {50, 75, 110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 115200, 0};
constexpr char kParities[] = {'N', 'O', 'E', 'M', 'S'};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 2)
        return 0;
    LineSettings line;
    line.Speed = kSpeeds[bytes[0] % std::size(kSpeeds)];
    line.DataBits = 5 + bytes[1] % 4;
    line.Parity = kParities[(bytes[1] >> 2) % std::size(kParities)];
    line.StopBits = 1 + (bytes[1] >> 5) % 2;
    const QByteArray sent(reinterpret_cast<const char *>(bytes + 2), qsizetype(size - 2));
    const QByteArray read = AsTheModuleReads(sent, line);
    if (line.IsModules() && read != sent)
        std::abort();

    Panel whole, pieces;
    whole.Feed(read);
    for (qsizetype at = 0; at < read.size(); at += 7)
        pieces.Feed(read.mid(at, 7));
    if (whole.Rows() != pieces.Rows() || whole.Cursor() != pieces.Cursor() ||
        whole.Backlight() != pieces.Backlight())
        std::abort();
    const QStringList rows = whole.Rows();
    if (rows.size() != Panel::kRows || whole.Cursor() < 0 ||
        whole.Cursor() >= Panel::kRows * Panel::kColumns ||
        whole.LastBytes().size() > Panel::kKeptBytes)
        std::abort();
    for (const QString &row : rows)
        if (row.size() != Panel::kColumns)
            std::abort();
    TerminalPanel(whole, bytes[1] & 0x80);
    return 0;
}
