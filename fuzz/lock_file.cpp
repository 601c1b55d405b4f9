// A lock file as any user can plant one in the lock folder (it is writable by
// all): its content read as a PID, and the file read as the port's lock. A PID
// comes only from digits that say it, or from the binary int of old tools,
// and is never negative; the file's verdict names that PID.
//
// The reader is the lock's own file-local code, taken in with its file.
#include "../platform/serial/PortLock_posix.cpp"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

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

bool binaryInt(const QByteArray &content, pid_t pid) {
    int binary = 0;
    if (content.size() != int(sizeof binary))
        return false;
    std::memcpy(&binary, content.constData(), sizeof binary);
    return binary == pid;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    static QTemporaryDir folder;
    const QByteArray content(reinterpret_cast<const char *>(bytes), qsizetype(size));
    const pid_t pid = pidIn(content);
    if (pid < 0 ||
        (pid > 0 && digitsOf(content) != QByteArray::number(pid) && !binaryInt(content, pid)))
        std::abort();

    // The reader takes what a program writes, at most its first 128 bytes.
    const QString path = folder.filePath(QStringLiteral("LCK..ttyFUZZ"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        std::abort();
    file.close();
    const LockFileSays says = readLockFile(path, folder.filePath(QStringLiteral("ttyFUZZ")));
    const pid_t named = pidIn(content.left(128));
    if (named > 0 && (says.holder != named || says.kind == LockFileSays::Blocked))
        std::abort();
    // A new file that names no process is one its program is still writing.
    if (named == 0 && says.kind != LockFileSays::Held)
        std::abort();
    return 0;
}
