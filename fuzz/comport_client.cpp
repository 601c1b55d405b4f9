// lcdrx's side of an RFC 2217 port fed what a server sends: whole, and again
// in the pieces the input's first byte chooses, as TCP may deliver it. Both
// ways must end in the same state with the same data and answers, a refusal
// always says why, and the answers stay in proportion to what the server
// asked.
#include "ComPortClient.h"

#include <cstdint>
#include <cstdlib>

namespace {
struct Outcome {
    QByteArray data;
    QByteArray answers;
    ComPortClient::State state;
};

Outcome feed(const QByteArray &input, int piece) {
    ComPortClient client;
    client.Start();
    Outcome outcome;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        const ComPortClient::Heard heard = client.Feed(input.mid(at, piece), 0);
        outcome.data += heard.data;
        outcome.answers += heard.answers;
    }
    outcome.state = client.Now();
    if ((outcome.state == ComPortClient::Refused) == client.Why().isEmpty())
        std::abort();
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 1)
        return 0;
    const int piece = 1 + bytes[0] % 16;
    const QByteArray input(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));
    const Outcome whole = feed(input, qMax<qsizetype>(1, input.size()));
    const Outcome pieces = feed(input, piece);
    if (whole.data != pieces.data || whole.answers != pieces.answers || whole.state != pieces.state)
        std::abort();
    // The settings (five commands of ten bytes) and an answer of three bytes
    // at most to each request of three.
    if (whole.data.size() > input.size() || whole.answers.size() > 50 + input.size())
        std::abort();
    return 0;
}
