#pragma once
// Test support: fixture `Base` with its tests on the self-moving virtual
// clock (the full-stack rig's), the test's thread taking part from the end
// of Base's set-up on: the threads taking part run one at a time and hand on
// at every wait on the clock, so a hold in a callback orders them the same
// way on every run.
#include "platform/system/HostClock.h"

#include <memory>

namespace clienttest {

template <class Base>
class OnTheSelfMovingClock : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        platform::clock::SetAutoAdvance(true);
        mParticipant = std::make_unique<platform::clock::ScopedParticipant>();
    }
    void TearDown() override
    {
        Base::TearDown();
        mParticipant.reset();
    }

private:
    platform::clock::ScopedVirtual mSelfMoving{platform::clock::kNsPerSec};
    std::unique_ptr<platform::clock::ScopedParticipant> mParticipant;
};

} // namespace clienttest
