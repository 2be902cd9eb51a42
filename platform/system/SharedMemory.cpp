/*
 * Turns a name into a system-wide object name that depends on the file-system root, and opens or
 * unlinks shared memory under it. Both wrappers go through SystemName, so they agree on the
 * object.
 */
#include "platform/system/SharedMemory.h"

#include "platform/system/FileRoot.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>

namespace platform::ipc {

namespace {
std::string Namespace()
{
    std::string root = fs::Root();
    if (root.empty())
        return {};
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : root)
        h = (h ^ c) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "t%016llx.", static_cast<unsigned long long>(h));
    return text;
}
} // namespace

std::string SystemName(const std::string& name)
{
    std::string out = "/" + Namespace();
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        // Replaced one for one: under an empty root "a/b c" becomes "/a_b_c", and so does "a_b_c".
        out += plain ? c : '_';
    }
    return out;
}

int ShmOpen(const char* name, int flags, mode_t mode)
{
    return name ? ::shm_open(SystemName(name).c_str(), flags, mode) : -1;
}

int ShmUnlink(const char* name)
{
    return name ? ::shm_unlink(SystemName(name).c_str()) : -1;
}

} // namespace platform::ipc
