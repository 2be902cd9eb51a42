#pragma once
// The ring's tests are compiled once per build of the ring (user space and
// kernel driver); the suite names carry the build so both register apart.
#include "drivers/common/records/AudioRing.h"

#if TALVO_KERNEL_BUILD
#define RING_SUITE(name) name##KernelBuild
#else
#define RING_SUITE(name) name##UserBuild
#endif

constexpr bool kKernelBuild = TALVO_KERNEL_BUILD != 0;

// Stores pairs as the kernel driver leaves them, pair k at index k mod 1000.
inline void fillTimeStamps(TimeStampsBuffer& buffer, uint32_t count, uint64_t (*host)(uint32_t),
                           uint64_t (*sample)(uint32_t))
{
    for (uint32_t k = 0; k < count; ++k) {
        buffer.mHostTimes[k % kTimeStampPairs] = host(k);
        buffer.mSampleTimes[k % kTimeStampPairs] = sample(k);
    }
    buffer.mCount = count;
}
