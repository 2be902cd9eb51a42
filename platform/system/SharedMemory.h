#pragma once
// Named inter-process objects (POSIX shared memory, local sockets). Their
// names live in one namespace per file-system root: with the host's own root
// a name maps to itself, below another root (a test's temporary folder) it
// gets a prefix made from that root, so parallel test processes never meet
// and a forked child shares its parent's names.
#include <string>
#include <sys/types.h>

namespace platform::ipc {

// The system name of `name` ("/" followed by the namespace and the name;
// characters outside [A-Za-z0-9._-] are replaced by '_').
std::string SystemName(const std::string& name);

// shm_open and shm_unlink on a name of this namespace.
int ShmOpen(const char* name, int flags, mode_t mode);
int ShmUnlink(const char* name);

} // namespace platform::ipc
