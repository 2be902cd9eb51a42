// The wrapper's process call on the audio thread allocates nothing on the
// real core (no synthesizer connected).
#include "wrappers/vst3/tests/RealTimeProcess.h"

using namespace vst3wrapper::test;

namespace {

class RealTimeRealCoreTest : public RealTimeProcess {
protected:
    RealTimeRealCoreTest() : RealTimeProcess(wrappers::test::CoreKind::Real) {}
};

TEST_F(RealTimeRealCoreTest, AProcessCallWithEveryKindOfEventAllocatesNothing)
{
    EXPECT_EQ(processBlocks(), std::vector<size_t>(kBlocks, 0));
}

} // namespace
