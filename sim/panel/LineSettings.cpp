#include "LineSettings.h"

#include <vector>

bool LineSettings::IsModules() const {
    return Speed == 9600 && DataBits == 8 && Parity == 'N' && StopBits == 1;
}

QString LineSettings::Text() const {
    const QString speed = Speed > 0 ? QString::number(Speed) : QStringLiteral("(unknown speed)");
    return QStringLiteral("%1 %2%3%4")
        .arg(speed)
        .arg(DataBits)
        .arg(QLatin1Char(Parity))
        .arg(StopBits);
}

namespace {
constexpr int kModuleSpeed = 9600;
// The receiver looks at the line sixteen times a bit, as a UART does.
constexpr int kSamplesPerBit = 16;

// The line's level, bit by bit at the sender's speed: each character as a
// start bit, its data bits from the lowest, its parity bit and its stop bits.
std::vector<bool> senderBits(const QByteArray &sent, const LineSettings &line) {
    std::vector<bool> bits;
    for (const char c : sent) {
        const auto byte = static_cast<unsigned char>(c);
        bits.push_back(false);
        int ones = 0;
        for (int i = 0; i < line.DataBits; ++i) {
            const bool bit = (byte >> i) & 1;
            ones += bit;
            bits.push_back(bit);
        }
        switch (line.Parity) {
        case 'E':
            bits.push_back(ones % 2 != 0);
            break;
        case 'O':
            bits.push_back(ones % 2 == 0);
            break;
        case 'M':
            bits.push_back(true);
            break;
        case 'S':
            bits.push_back(false);
            break;
        default:
            break;
        }
        for (int i = 0; i < line.StopBits; ++i)
            bits.push_back(true);
    }
    return bits;
}
} // namespace

QByteArray AsTheModuleReads(const QByteArray &sent, const LineSettings &line) {
    if (line.IsModules())
        return sent;
    // A speed the system does not name is taken as far off the module's.
    const int speed = line.Speed > 0 ? line.Speed : 1000000;
    const std::vector<bool> bits = senderBits(sent, line);
    // Time in sixteenths of the module's bit; the line idles high after the last bit.
    const qint64 ticksPerSecond = qint64(kModuleSpeed) * kSamplesPerBit;
    const auto level = [&](qint64 tick) {
        const qint64 index = tick * speed / ticksPerSecond;
        return index >= qint64(bits.size()) || bits[size_t(index)];
    };
    // The first tick of the sender's next bit: the level holds until then, so
    // a slow sender's long bits are stepped over at once, not tick by tick
    // (at 50 baud a bit is 3072 ticks, and a burst would hold the window).
    const auto nextBit = [&](qint64 tick) {
        const qint64 index = tick * speed / ticksPerSecond;
        return ((index + 1) * ticksPerSecond + speed - 1) / speed;
    };
    const qint64 end = (qint64(bits.size()) * kModuleSpeed * kSamplesPerBit + speed - 1) / speed;
    QByteArray read;
    for (qint64 tick = 0; tick < end;) {
        if (level(tick)) {
            tick = nextBit(tick);
            continue;
        }
        // A falling edge: the start bit's middle must still be low.
        const qint64 start = tick;
        if (level(start + kSamplesPerBit / 2)) {
            ++tick;
            continue;
        }
        unsigned char byte = 0;
        for (int i = 0; i < 8; ++i)
            if (level(start + kSamplesPerBit / 2 + (i + 1) * kSamplesPerBit))
                byte |= 1u << i;
        const qint64 stop = start + kSamplesPerBit / 2 + 9 * kSamplesPerBit;
        if (level(stop))
            read.append(char(byte));
        // The next start bit is looked for from the stop bit's middle on,
        // once the line is high again.
        tick = stop;
        while (tick < end && !level(tick))
            tick = nextBit(tick);
    }
    return read;
}
