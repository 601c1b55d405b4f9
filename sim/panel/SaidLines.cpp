#include "SaidLines.h"

namespace {
// The line as text, without the C1 controls that a terminal may take as
// commands even written as UTF-8 (U+009B is CSI to some).
QString decoded(const QByteArray &bytes) {
    QString text = QString::fromLocal8Bit(bytes);
    text.removeIf([](QChar c) { return c.unicode() >= 0x80 && c.unicode() <= 0x9f; });
    return text;
}
} // namespace

void SaidLines::Add(const QByteArray &text) {
    for (const char c : text)
        Put(c);
    while (lines.size() > kKept)
        lines.removeFirst();
}

QStringList SaidLines::Lines() const {
    return pending.isEmpty() ? lines : lines + QStringList{decoded(pending)};
}

void SaidLines::EndLine() {
    lines << decoded(pending);
    pending.clear();
    returned = false;
}

void SaidLines::Put(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Escape sequences are left out whole: CSI (ESC [ ... final byte), the
    // strings of OSC, DCS, APC, PM and SOS (up to BEL or ESC \), and the
    // two-byte ones.
    switch (escape) {
    case Escape::Start:
        if (c == '[')
            escape = Escape::Sequence;
        else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X')
            escape = Escape::String;
        else
            escape = Escape::None;
        return;
    case Escape::Sequence:
        if (byte >= 0x40 && byte <= 0x7e)
            escape = Escape::None;
        return;
    case Escape::String:
        if (c == '\a')
            escape = Escape::None;
        else if (c == '\x1b')
            escape = Escape::StringEnd;
        return;
    case Escape::StringEnd:
        escape = c == '\\' ? Escape::None : Escape::String;
        return;
    case Escape::None:
        break;
    }
    if (c == '\x1b') {
        escape = Escape::Start;
    } else if (c == '\n') {
        EndLine();
    } else if (c == '\r') {
        returned = true;
    } else if (c == '\t' || byte >= 0x20) {
        if (byte == 0x7f)
            return;
        if (returned) {
            pending.clear();
            returned = false;
        }
        if (pending.size() < kLongest)
            pending += c == '\t' ? ' ' : c;
    }
}
