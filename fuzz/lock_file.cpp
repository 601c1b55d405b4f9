// A lock file as any user can plant one in the lock folder (it is writable by
// all), read as a PID: one comes only from the digits that say it, or from
// the binary int of old tools, and is always one a process can have.
#include "LockFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// The digits a PID is read from: after leading blanks, leading zeros aside.
QByteArray digitsOf(const QByteArray &content) {
    qsizetype at = 0;
    while (at < content.size() && (content.at(at) == ' ' || content.at(at) == '\t'))
        ++at;
    qsizetype end = at;
    while (end < content.size() && content.at(end) >= '0' && content.at(end) <= '9')
        ++end;
    QByteArray digits = content.mid(at, end - at);
    while (digits.size() > 1 && digits.startsWith('0'))
        digits.remove(0, 1);
    return digits;
}

bool binaryInt(const QByteArray &content, qint64 pid) {
    qint32 binary = 0;
    if (content.size() != int(sizeof binary))
        return false;
    std::memcpy(&binary, content.constData(), sizeof binary);
    return binary == pid;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const QByteArray content(reinterpret_cast<const char *>(bytes), qsizetype(size));
    const LockFileSays says = ParseLockFile(content);
    if (says.pid < 0 || says.pid > 0x7fffffff)
        std::abort();
    if (says.pid > 0 && (says.binary ? !binaryInt(content, says.pid)
                                     : digitsOf(content) != QByteArray::number(says.pid)))
        std::abort();
    return 0;
}
