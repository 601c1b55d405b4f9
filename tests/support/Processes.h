// What a test needs to know of processes: their memory, and whether private
// mount namespaces can be made here.
#pragma once

#include <QtGlobal>

// Resident memory of a process (this one for 0), in KiB; -1 if unknown.
long ResidentKiB(qint64 pid = 0);
// Whether `unshare -m` works here, as root or in a user namespace.
bool MountNamespacesAvailable();
