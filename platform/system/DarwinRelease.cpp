/*
 * Holds one process-wide release text under a mutex, filled with the default on first read.
 */
#include "platform/system/DarwinRelease.h"

#include <cstring>
#include <mutex>

namespace platform::darwin {
namespace {
std::mutex gMutex;
char gRelease[32] = {};
} // namespace

const char* Release()
{
    std::lock_guard lock(gMutex);
    if (!gRelease[0])
        std::strncpy(gRelease, kDefaultRelease, sizeof gRelease - 1);
    return gRelease;
}

void SetRelease(const char* text)
{
    std::lock_guard lock(gMutex);
    std::memset(gRelease, 0, sizeof gRelease);
    // At most 31 characters are copied, so the zeroed last byte ends the text.
    std::strncpy(gRelease, text ? text : kDefaultRelease, sizeof gRelease - 1);
}

} // namespace platform::darwin
