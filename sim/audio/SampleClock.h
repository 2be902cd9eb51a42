#pragma once
// The device's sample clock seen per service interval (a 1 ms frame, or a
// microframe at high speed): how many sample frames each interval carries.
// 44,100 Hz in 1 ms frames gives nine intervals of 44 and one of 45; 48,000
// Hz gives exactly 48 each.
#include <cstdint>

namespace sim {

class SampleClock {
public:
    void Set(uint32_t rate, uint32_t intervalsPerSecond)
    {
        mRate = rate;
        mIntervals = intervalsPerSecond ? intervalsPerSecond : 1000;
        mCount = 0;
    }
    // Sample frames of the next interval.
    uint32_t Next()
    {
        uint64_t a = mCount * mRate / mIntervals;
        uint64_t b = (mCount + 1) * mRate / mIntervals;
        ++mCount;
        return uint32_t(b - a);
    }
    // The largest count an interval can have.
    uint32_t MaxPerInterval() const { return uint32_t((mRate + mIntervals - 1) / mIntervals); }
    uint32_t Rate() const { return mRate; }

private:
    uint64_t mRate = 0;
    uint64_t mIntervals = 1000;
    uint64_t mCount = 0;
};

} // namespace sim
