// Time stamps ahead of notes: live events are moved earlier, events the host
// sent ahead later by the luxury delay; a velocity-0 note-on counts as a
// note-off; a clock that goes backwards asks for a reset.
#include "plugin/devicelink/MidiTimeStamper.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Settings = CMidiTimeStamper::Settings;
constexpr double kOffset = 1000;

std::vector<int> Stamp(const CMidiTimeStamper::Result& result)
{
    if (!result.stamp)
        return {};
    return {result.message[0], result.message[1] | result.message[2] << 7};
}

TEST(MidiTimeStamperTest, LiveEventsGoEarlierAndScheduledOnesLaterByTheLuxuryDelay)
{
    CMidiTimeStamper stamper;
    const Settings luxury{0.5, 100, 700, true, true, false};
    const unsigned char noteOff[3] = {0x80, 60, 0};
    const unsigned char silentNoteOn[3] = {0x90, 60, 0};
    const unsigned char noteOn[3] = {0x90, 62, 64};
    const unsigned char controller[3] = {0xB0, 1, 2};

    // Sent ahead (position 10 host samples = 5 device samples).
    EXPECT_EQ(Stamp(stamper.stamp(noteOff, 3, 10, 5000, kOffset, luxury)), (std::vector<int>{0xF5, 4005 + 700}));
    // A velocity-0 note-on shares the note-off's history: still scheduled.
    EXPECT_EQ(Stamp(stamper.stamp(silentNoteOn, 3, 0, 5100, kOffset, luxury)), (std::vector<int>{0xF5, 4100 + 700}));
    // A real note-on at position 0 with no history is live.
    EXPECT_EQ(Stamp(stamper.stamp(noteOn, 3, 0, 5200, kOffset, luxury)), (std::vector<int>{0xF5, 4200 - 1024}));
    EXPECT_EQ(Stamp(stamper.stamp(controller, 3, 0, 5300, kOffset, luxury)), std::vector<int>{});
    // Same ring position and sample position as the last stamped event: no second stamp.
    EXPECT_EQ(Stamp(stamper.stamp(noteOn, 3, 0, 5200, kOffset, luxury)), std::vector<int>{});

    const Settings plain{0.5, 0, 0, false, false, false};
    EXPECT_EQ(Stamp(stamper.stamp(noteOn, 3, 0, 6000, kOffset, plain)), std::vector<int>{});
}

TEST(MidiTimeStamperTest, AClockGoingBackwardsIsATimeWarpUnlessTheSequencerPlays)
{
    CMidiTimeStamper stamper;
    const unsigned char clock[1] = {0xF8};
    Settings settings{1.0, 0, 0, false, false, false};
    EXPECT_FALSE(stamper.stamp(clock, 1, 0, 9000, kOffset, settings).timeWarp);
    EXPECT_FALSE(stamper.stamp(clock, 1, 0, 9100, kOffset, settings).timeWarp);
    EXPECT_TRUE(stamper.stamp(clock, 1, 0, 8000, kOffset, settings).timeWarp);
    settings.sequencerPlaying = true;
    EXPECT_FALSE(stamper.stamp(clock, 1, 0, 7000, kOffset, settings).timeWarp);
}

} // namespace
