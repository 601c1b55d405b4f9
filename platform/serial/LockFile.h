// What the bytes of a lock file say, whoever wrote them: the lock folder is
// open to every user, so this reads anything without trusting it.
#pragma once

#include <QByteArray>
#include <QtGlobal>

// A lock file is read no further than this: every usual form fits in it.
constexpr int kLockFileReadLimit = 128;

struct LockFileSays {
    // The process it names; 0 when the bytes name none.
    qint64 pid = 0;
    // Written as the binary int of old UUCP tools rather than in ASCII.
    bool binary = false;
};

// The PID in a lock file of any of the usual forms: Qt's ("PID\nprogram\n
// host\n"), the classic ASCII one padded ("%10d\n", minicom adds its name and
// user) or bare, and the binary int of old UUCP tools. A number that no
// process can have (0, negative, beyond the system's largest PID) names none.
LockFileSays ParseLockFile(const QByteArray &content);
