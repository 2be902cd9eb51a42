#pragma once
// Where the inter-process objects of one user live: lock files in a private
// folder below the temporary folder, and named semaphores under names that
// Linux accepts.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Morvex::Threading::IPC {

// Who shares a named object: the processes of the calling user, or every
// process of the machine (for hardware that is the machine's, whoever runs
// the program).
enum class Scope { User, System };

// The folder of the lock files of a scope (a macOS path) below the temporary
// folder. User: created mode 0700 and checked to be a real folder of this
// user that nobody else can write to. System: this user's folder of
// system-wide lock files (SystemClaim.h: mode 0755, checked to be a real
// folder of this user in a temporary folder only root or this user may
// change). Empty when no such folder can be had.
[[nodiscard]] std::string LockFolder(Scope scope = Scope::User);

// FNV-1a over bytes.
uint64_t HashBytes(const void* bytes, size_t length);

// The system name of the named semaphore for `name`: "/" followed by the
// user's ID and the name, with characters outside [A-Za-z0-9._-] replaced
// and a hash of the whole name in place of what is too long.
std::string SemaphoreName(const std::string& name);

} // namespace Morvex::Threading::IPC
