// The time-stamp synchronisation over blocks of the synthesizer's six USB
// channels: the countdown and what postpones it, the marker that sets the
// clock offset, an early marker, a marker that never comes, and the watch.
#include "plugin/devicelink/TimeStampSync.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

constexpr long kBlock = 128;

// One block of silence on every channel, with helpers to put samples in.
struct Block {
    std::array<std::vector<int>, CTimeStampSync::kChannels> channels;
    std::array<int*, CTimeStampSync::kChannels> pointers{};
    explicit Block(long frames = kBlock)
    {
        for (int c = 0; c < CTimeStampSync::kChannels; ++c) {
            channels[c].assign(size_t(frames), 0);
            pointers[c] = channels[c].data();
        }
    }
    long frames() const { return long(channels[0].size()); }
};

class TimeStampSyncTest : public ::testing::Test {
protected:
    // Runs silent blocks until the reset message is due; answers how many.
    int RunToReset()
    {
        for (int blocks = 1; blocks < 10000; ++blocks) {
            Block block;
            if (Process(block))
                return blocks;
        }
        return -1;
    }
    bool Process(Block& block)
    {
        const bool due = mSync.process(block.pointers.data(), block.frames(), mWritePosition, kBlock);
        mWritePosition += block.frames();
        return due;
    }

    CTimeStampSync mSync;
    long mWritePosition = 1000;
};

TEST_F(TimeStampSyncTest, FirstScheduleAtTheHostRateCountsDownThenAMarkerSetsTheClockOffset)
{
    mSync.schedule(48000.0, 250, 40000);
    EXPECT_EQ(mSync.countdown(), 12000);
    EXPECT_EQ(mSync.waitLimit(), 1920000);
    EXPECT_EQ(RunToReset(), (12000 + kBlock - 1) / kBlock);
    EXPECT_TRUE(mSync.isWaiting());

    Block quiet;
    Process(quiet); // one block passes before the answer may come
    Block answer;
    answer.channels[4][37] = 0x400000;
    answer.channels[4][38] = 0x400000;
    answer.channels[5][38] = -0x400000;
    answer.channels[2][37] = 0x400000; // not a marker channel
    const long before = mWritePosition;
    EXPECT_FALSE(Process(answer));
    EXPECT_FALSE(mSync.isWaiting());
    EXPECT_DOUBLE_EQ(mSync.clockOffset(), double(before + 37));
    EXPECT_EQ(answer.channels[4][37], 0);
    EXPECT_EQ(answer.channels[4][38], 0);
    EXPECT_EQ(answer.channels[5][38], 0);
    EXPECT_EQ(answer.channels[2][37], 0x400000);
}

TEST_F(TimeStampSyncTest, SignalOnTheSoundChannelsPostponesTheReset)
{
    mSync.schedule(44100.0, 50, 1000);
    for (int i = 0; i < 100; ++i) {
        Block playing;
        playing.channels[2 + i % 4][i] = (i % 2 ? 1 : -1) * 0x90000;
        EXPECT_FALSE(Process(playing)) << i;
    }
    EXPECT_EQ(mSync.countdown(), CTimeStampSync::kPostpone);
    // Signal on channels 0 and 1 does not count.
    Block other;
    other.channels[0][0] = 0x7FFFFFFF;
    Process(other);
    EXPECT_EQ(mSync.countdown(), CTimeStampSync::kPostpone - kBlock);
}

TEST_F(TimeStampSyncTest, AnEarlyOrMissingMarkerSchedulesAnotherResetASecondLater)
{
    mSync.schedule(44100.0, 0, 1000);
    ASSERT_EQ(RunToReset(), 1);
    Block early;
    early.channels[5][3] = 0x300001;
    Process(early);
    EXPECT_TRUE(mSync.isScheduled());
    EXPECT_EQ(mSync.countdown(), 44100);
    EXPECT_EQ(mSync.waitLimit(), 44100);

    // No marker within the wait limit.
    mSync.schedule(44100.0, 0, 1);
    ASSERT_EQ(RunToReset(), 1);
    Block none;
    Process(none);
    EXPECT_TRUE(mSync.isScheduled());
    EXPECT_EQ(mSync.countdown(), 44100);
}

TEST_F(TimeStampSyncTest, WatchReschedulesWhenASynchronisedStreamShowsSignalOnTheMarkerChannels)
{
    Block quiet;
    EXPECT_FALSE(Process(quiet));
    EXPECT_FALSE(mSync.isScheduled());
    Block loud;
    loud.channels[5][0] = 0x80001;
    Process(loud);
    EXPECT_TRUE(mSync.isScheduled());
    EXPECT_EQ(mSync.waitLimit(), 3 * 44100);
}

} // namespace
