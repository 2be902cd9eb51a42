// The wrapper's process call on the audio thread allocates nothing and
// writes no log record on the real core (no synthesizer connected), while
// the host's transport starts; what the core logged on the audio thread
// reaches the log from the main thread's next idle. (The locks are counted
// on the test core: the real core's device link buffers the MIDI for a
// synthesizer not connected yet under a lock of its own.)
#include "wrappers/vst3/tests/RealTimeProcess.h"

#include "platform/system/Log.h"

using namespace vst3wrapper::test;

namespace {

class RealTimeRealCoreTest : public RealTimeProcess {
protected:
    RealTimeRealCoreTest() : RealTimeProcess(wrappers::test::CoreKind::Real) {}
};

TEST_F(RealTimeRealCoreTest, AProcessCallWithEveryKindOfEventLeavesItsLogLinesToTheMainThread)
{
    platform::log::Capture log;
    for (const AudioThreadWork& block : processBlocks()) {
        EXPECT_EQ(block.allocations, 0u);
        EXPECT_EQ(block.log, "") << "written on the audio thread";
    }
    mainThreadTick();
    EXPECT_TRUE(log.Contains("Transport or Tempo has changed => PLAYING")) << log.Text();
    EXPECT_TRUE(log.Contains("MIDI Continue message"));
}

} // namespace
