/*
 * Forwards attribute calls to the host once position and options are both 0; path calls go through
 * Host first, the descriptor call does not.
 */
#include "platform/system/ExtendedAttributes.h"

#include "platform/system/FileRoot.h"

#include <cerrno>
#include <sys/xattr.h>

namespace platform::fs {
namespace {

// The host has no position: only 0 (the whole value) is served.
bool Served(uint32_t position, int options)
{
    if (position == 0 && options == 0)
        return true;
    // No host call runs after a refusal, so errno is set here.
    errno = EINVAL;
    return false;
}

} // namespace

ssize_t listxattr(const char* path, char* names, size_t size, int options)
{
    // Listing takes no position, so only the options can be refused.
    if (!Served(0, options))
        return -1;
    return ::listxattr(Host(path).c_str(), names, size);
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options)
{
    if (!Served(position, options))
        return -1;
    return ::getxattr(Host(path).c_str(), name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, uint32_t position, int options)
{
    if (!Served(position, options))
        return -1;
    // The last 0 is the host's flags: create or replace, whichever applies.
    return ::fsetxattr(fd, name, value, size, 0);
}

} // namespace platform::fs
