#include "PortLock.h"

// The system opens a port for one program at a time, and says so itself.
bool PortLock::Acquire(const QString &, const QString &) {
    why.clear();
    return true;
}
void PortLock::Release() {}
QStringList PortLock::LockFiles(const QString &) {
    return {};
}
void PortLock::UseLockFolderForTests(const QString &) {}
