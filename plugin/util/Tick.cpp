/*
 * Reads the host clock in nanoseconds, rounds down to whole ticks and answers them as
 * milliseconds: 40 ms is 2 ticks, so 33.
 */
#include "plugin/util/Tick.h"

#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

namespace {
constexpr uint64_t kTicksPerSecond = 60;
}

uint32_t getTick()
{
    using platform::clock::kNsPerSec;
    const uint64_t now = platform::clock::Now();
    const uint64_t ticks = (now / kNsPerSec) * kTicksPerSecond + (now % kNsPerSec) * kTicksPerSecond / kNsPerSec;
    // ticks * 1000 / 60 without overflowing the product.
    const uint64_t ms = (ticks / kTicksPerSecond) * 1000 + (ticks % kTicksPerSecond) * 1000 / kTicksPerSecond;
    // The cast keeps the low 32 bits, so the value wraps after about 49.7 days.
    return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t milliseconds)
{
    platform::SleepMs(milliseconds);
}
