/*
 * Tries the content as decimal text first and as a raw four-byte integer only when that fails,
 * keeping no state between calls.
 */
#include "LockFile.h"

#include <cstring>

namespace {
// No system gives a process a larger number (Linux's limit is 2^22).
constexpr qint64 kLargestPid = 0x7fffffff;
constexpr int kMostDigits = 10;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

LockFileSays ParseLockFile(const QByteArray &content) {
    int at = 0;
    while (at < content.size() && isBlank(content.at(at)))
        ++at;
    int end = at;
    qint64 number = 0;
    // Stops after an eleventh digit, enough to tell that the number is too long while it still
    // fits qint64.
    while (end < content.size() && content.at(end) >= '0' && content.at(end) <= '9' &&
           end - at < kMostDigits + 1) {
        number = number * 10 + (content.at(end) - '0');
        ++end;
    }
    const bool endsRight =
        end == content.size() || content.at(end) == '\n' || isBlank(content.at(end));
    if (end > at && end - at <= kMostDigits && endsRight)
        return {number > 0 && number <= kLargestPid ? number : 0, false};
    // Four bytes such as "1234" have already returned as text, PID 1234.
    if (content.size() == int(sizeof(qint32))) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return {binary > 0 ? qint64(binary) : 0, true};
    }
    return {};
}
