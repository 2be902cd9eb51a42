/*
 * Takes one leading component off a path per call, so a caller can walk deeper by passing the
 * returned rest back in.
 */
#include "controlcenter/engine/PathSplit.h"

#include <cstring>

namespace Morvex::LogicEngine {

const char* SplitPath(const char* path, char* head, std::size_t size)
{
    if (size)
        head[0] = 0;
    if (!path)
        return nullptr;
    const char* slash = std::strchr(path, '/');
    if (!slash)
        return nullptr;
    std::size_t length = static_cast<std::size_t>(slash - path);
    // The terminator counts too: "Domain" needs a size of 7.
    if (length + 1 > size)
        return nullptr;
    std::memcpy(head, path, length);
    head[length] = 0;
    return slash + 1;
}

} // namespace Morvex::LogicEngine
