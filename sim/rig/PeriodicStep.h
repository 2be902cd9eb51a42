#pragma once
// Test support: a step that runs every `periodMs` of rig time while the rig
// runs until a condition holds, on the calling thread (a plug-in's idle
// timer, a program's connection check). Steps that fell due while the
// calling thread was busy run one after another until they have caught up.
#include "platform/system/HostClock.h"
#include "sim/rig/FullStackRig.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace sim::rig {

class PeriodicStep {
public:
    PeriodicStep(FullStackRig& rig, uint32_t periodMs, std::function<void()> step)
        : mRig(rig), mPeriodNs(uint64_t(periodMs) * platform::clock::kNsPerMs), mStep(std::move(step))
    {
    }

    // Rig time passes, the step running each period, until `done`; false
    // after `timeoutMs` of rig time.
    [[nodiscard]] bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs)
    {
        Start();
        return mRig.RunUntil(
            [&] {
                if (mRig.Now() >= mNextNs) {
                    mNextNs += mPeriodNs;
                    mStep();
                }
                return done();
            },
            timeoutMs);
    }
    // Rig time passes until the next period is due; then the step runs.
    void RunOne()
    {
        Start();
        const uint64_t due = mNextNs;
        (void)mRig.RunUntil([&] { return mRig.Now() >= due; }, uint32_t(mPeriodNs / platform::clock::kNsPerMs) + 1); // due time or bound: the step runs either way
        mNextNs = due + mPeriodNs;
        mStep();
    }
    // Periods run so far.
    uint64_t Steps() const { return mStarted ? (mNextNs - mFirstNs) / mPeriodNs : 0; }

private:
    void Start()
    {
        if (mStarted)
            return;
        mStarted = true;
        mFirstNs = mNextNs = mRig.Now();
    }

    FullStackRig& mRig;
    uint64_t mPeriodNs;
    std::function<void()> mStep;
    bool mStarted = false;
    uint64_t mFirstNs = 0;
    uint64_t mNextNs = 0;
};

} // namespace sim::rig
