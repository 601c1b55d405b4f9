// The simulator's RFC 2217 server fed what a client sends: whole, and again in
// the pieces the input's first byte chooses, as TCP may deliver it. Both ways
// must give the same answers, the same data and the same line; the line is
// always one a UART can have, and the answers stay in proportion to what was
// asked.
#include "ComPortServer.h"

#include <cstdint>
#include <cstdlib>

namespace {
struct Outcome {
    QByteArray reply;
    QByteArray data;
    LineSettings settings;
};

Outcome feed(const QByteArray &input, int piece) {
    ComPortServer server;
    Outcome outcome;
    const auto deliver = [&](const QByteArray &bytes) {
        if (bytes.isEmpty())
            std::abort();
        outcome.data += bytes;
    };
    for (qsizetype at = 0; at < input.size(); at += piece)
        outcome.reply += server.Feed(input.mid(at, piece), deliver);
    outcome.settings = server.Settings();
    return outcome;
}

bool same(const LineSettings &a, const LineSettings &b) {
    return a.Speed == b.Speed && a.DataBits == b.DataBits && a.Parity == b.Parity &&
           a.StopBits == b.StopBits;
}

bool sound(const LineSettings &line) {
    return line.Speed >= 50 && line.Speed <= 4000000 && line.DataBits >= 5 && line.DataBits <= 8 &&
           QByteArrayLiteral("NOEMS").contains(line.Parity) &&
           (line.StopBits == 1 || line.StopBits == 2);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 1)
        return 0;
    const int piece = 1 + bytes[0] % 16;
    const QByteArray input(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));
    const Outcome whole = feed(input, qMax<qsizetype>(1, input.size()));
    const Outcome pieces = feed(input, piece);
    if (whole.reply != pieces.reply || whole.data != pieces.data ||
        !same(whole.settings, pieces.settings))
        std::abort();
    if (!sound(whole.settings) || whole.data.size() > input.size())
        std::abort();
    // The longest answer (the signature, 15 bytes) is to a request of 6.
    if (whole.reply.size() > 3 * input.size())
        std::abort();
    return 0;
}
