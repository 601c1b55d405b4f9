// Telnet's layer as a device server or its client sends it, taken off a byte
// at a time: whatever arrives, a subnegotiation stays small and no more data
// comes out than went in.
#include "Telnet.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    TelnetReader reader;
    size_t data = 0;
    for (size_t i = 0; i < size; ++i) {
        switch (reader.Take(bytes[i])) {
        case TelnetReader::Data:
            ++data;
            break;
        case TelnetReader::Subnegotiation:
            // What a peer can make a reader hold; a few bytes over the limit
            // at most.
            if (reader.Sub().size() > 64)
                std::abort();
            break;
        default:
            break;
        }
    }
    if (data > size)
        std::abort();
    return 0;
}
