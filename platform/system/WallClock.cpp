/*
 * Gives the real date or a set one that runs with the host clock, from one mutex-guarded setting;
 * a ScopedDate fills it without touching TZ, so its zone takes hold only when ResetToSystemZone
 * copies it there.
 */
#include "platform/system/WallClock.h"

#include "platform/system/HostClock.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform::wallclock {

namespace {

struct Setting {
    std::mutex mutex;
    bool set = false;
    std::time_t epoch = 0;
    uint64_t hostAtSet = 0;
    std::string zone; // the system's zone while set
};

Setting& Current()
{
    static Setting setting;
    return setting;
}

} // namespace

std::time_t Now()
{
    Setting& s = Current();
    std::lock_guard lock(s.mutex);
    if (!s.set)
        return std::time(nullptr);
    // The division drops the part second: 2.9 s of host time past epoch 100 gives 102.
    return s.epoch + std::time_t((clock::Now() - s.hostAtSet) / clock::kNsPerSec);
}

void ResetToSystemZone()
{
    Setting& s = Current();
    std::lock_guard lock(s.mutex);
    if (s.set)
        ::setenv("TZ", s.zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::tm Local(std::time_t t)
{
    // localtime_r need not reread TZ, so the code here that changes TZ calls tzset itself.
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

ScopedDate::ScopedDate(std::time_t epochSeconds, const char* zone)
{
    const char* old = std::getenv("TZ");
    // Kept beside the text, as an unset TZ and an empty one both save as "".
    mHadTZ = old != nullptr;
    mOldTZ = old ? old : "";
    Setting& s = Current();
    std::lock_guard lock(s.mutex);
    s.set = true;
    s.epoch = epochSeconds;
    s.hostAtSet = clock::Now();
    s.zone = zone ? zone : "UTC0";
}

ScopedDate::~ScopedDate()
{
    {
        Setting& s = Current();
        std::lock_guard lock(s.mutex);
        s.set = false;
    }
    if (mHadTZ)
        ::setenv("TZ", mOldTZ.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace platform::wallclock
