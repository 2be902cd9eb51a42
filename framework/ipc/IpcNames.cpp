/*
 * Works out where a user's inter-process objects go: a private lock folder and a semaphore name,
 * both carrying the effective user ID to keep users apart. The system-wide folder is left to
 * SharedLockFolder. A folder that fails a check comes back as an empty string, which callers must
 * test before joining a file name to it.
 */
#include "framework/ipc/IpcNames.h"
#include "framework/ipc/SystemClaim.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace Morvex::Threading::IPC {

std::string LockFolder(Scope scope)
{
    if (scope == Scope::System)
        return SharedLockFolder();
    std::string folder = platform::fs::TemporaryFolder() + "/Morvex-IPC-" + std::to_string(::geteuid());
    if (platform::fs::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "IPC: cannot create %s: %s", folder.c_str(),
                              std::strerror(errno));
        return {};
    }
    // EEXIST may mean a file, a link or another user's folder, so the entry is examined; lstat
    // reports a link itself, not what it leads to.
    struct stat st {};
    if (platform::fs::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "IPC: %s is not a folder of this user; no lock files there", folder.c_str());
        return {};
    }
    if ((st.st_mode & 077) != 0 && platform::fs::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

uint64_t HashBytes(const void* bytes, size_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ull;
    return h;
}

std::string SemaphoreName(const std::string& name)
{
    // Linux allows 251 characters after the '/'; stay well below.
    constexpr size_t kKeep = 180;
    std::string clean;
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        clean.push_back(plain ? c : '_');
    }
    bool changed = clean != name;
    if (clean.size() > kKeep || changed) {
        // The hash is taken of the original name: a/b and a_b both clean to a_b, but only the
        // first gains a hash.
        uint64_t h = HashBytes(name.data(), name.size());
        char hash[20];
        std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(h));
        // Cutting comes before the hash is added, so its 17 characters survive: 197 at most.
        if (clean.size() > kKeep)
            clean.resize(kKeep);
        clean += hash;
    }
    return "/Morvex-" + std::to_string(::geteuid()) + "-" + clean;
}

} // namespace Morvex::Threading::IPC
