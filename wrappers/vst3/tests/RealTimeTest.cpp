// The wrapper's process call on the audio thread allocates nothing, takes no
// lock and writes no log record on the test core, which records into fixed
// arrays.
#include "wrappers/vst3/tests/RealTimeProcess.h"

using namespace vst3wrapper::test;

namespace {

class RealTimeTest : public RealTimeProcess {
protected:
    RealTimeTest() : RealTimeProcess(wrappers::test::CoreKind::Test) {}
};

TEST_F(RealTimeTest, AProcessCallWithEveryKindOfEventAllocatesNothingAndTakesNoLock)
{
    EXPECT_EQ(processBlocks(), std::vector<AudioThreadWork>(kBlocks));

    const auto seen = events();
    ASSERT_EQ(seen.size(), size_t(kBlocks * kEventsPerBlock));
    int sysex = 0;
    for (const auto& e : seen)
        if (e.type == kVstSysExType) {
            ++sysex;
            EXPECT_EQ(e.sysexLength, 11);
            EXPECT_EQ(e.sysexFirst, 0xF0);
            EXPECT_EQ(e.sysexLast, 0xF7);
        }
    EXPECT_EQ(sysex, kBlocks);
    EXPECT_EQ(core().Count("processReplacing"), kBlocks);
}

} // namespace
