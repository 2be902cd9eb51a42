/*
 * Counts reports of user activity in an atomic counter; other kinds are accepted with noErr but
 * not counted.
 */
#include "platform/carbon/Power.h"

#include <atomic>

namespace {
std::atomic<size_t> gUserActivity{0};
}

extern "C" OSErr UpdateSystemActivity(uint8_t activity)
{
    if (activity == UsrActivity)
        ++gUserActivity;
    return noErr;
}

namespace platform::carbon::test {
size_t UserActivityReports() { return gUserActivity.load(); }
} // namespace platform::carbon::test
