// The synthesizer's marker pulse after the host's time-stamp reset and the
// sine a note plays, as its stream to the host carries them; installed in
// front of the SysEx engine, which still sees every message.
#include "sim/talvo/TimeStampMarker.h"

#include "device/sysex/SysExHeader.h"
#include "sim/talvo/Synthesizer.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/VendorProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace sim;
namespace sx = talvo::sysex;

const std::vector<uint8_t> kReset = {sx::kStart, sx::kManufacturer[0], sx::kManufacturer[1], sx::kManufacturer[2],
                                     0x01,       sx::kDeviceId,        0x73, 0x00, 0x22, 0x00, sx::kEnd};

int32_t At(Synthesizer& synth, uint64_t frame, uint32_t channel)
{
    return synth.ToHost().Source().Sample(frame, channel, synth.ToHost().Format(), 48000);
}

TEST(TimeStampMarkerTest, ResetPutsAPulseOnChannelsFourAndFiveAfterTheDelay)
{
    Synthesizer synth;
    auto device = VendorProtocol::Install(synth);
    auto engine = SysExEngine::Install(synth, device);
    auto marker = TimeStampMarker::Install(synth);
    marker->SetDelayFrames(100);
    for (uint32_t c = 0; c < 6; ++c)
        EXPECT_EQ(At(synth, 100, c), 0) << c;

    const uint32_t ignoredBefore = engine->Counters().ignored;
    synth.EngineMidi().Handler()->OnMidi(2, kReset);
    EXPECT_EQ(engine->Counters().ignored, ignoredBefore + 1); // the engine still sees it
    const uint64_t pulse = marker->PulseFrame();
    EXPECT_EQ(pulse, synth.ToHost().Position() + 100);
    for (uint32_t c : {4u, 5u}) {
        EXPECT_EQ(At(synth, pulse - 1, c), 0);
        for (uint64_t f = pulse; f < pulse + TimeStampMarker::kPulseFrames; ++f)
            EXPECT_EQ(At(synth, f, c), TimeStampMarker::kPulseLevel);
        EXPECT_EQ(At(synth, pulse + TimeStampMarker::kPulseFrames, c), 0);
    }
    EXPECT_EQ(At(synth, pulse, 2), 0);
}

TEST(TimeStampMarkerTest, NoteOnCableTwoOrFivePlaysUntilItsNoteOff)
{
    Synthesizer synth;
    TimeStampMarker marker(synth.ToHost());
    const std::vector<uint8_t> on = {0x90, 69, 100}, off = {0x80, 69, 0}, silentOn = {0x90, 69, 0};
    EXPECT_FALSE(marker.Take(0, on)); // another cable
    EXPECT_TRUE(marker.Take(5, on));
    int32_t peak = 0;
    for (uint64_t f = 0; f < 200; ++f)
        peak = std::max(peak, At(synth, f, 2));
    EXPECT_GT(peak, TimeStampMarker::kNoteLevel / 2);
    EXPECT_EQ(At(synth, 7, 0), 0);
    EXPECT_TRUE(marker.Take(2, silentOn)); // a velocity-0 note-on ends it too
    EXPECT_FALSE(marker.NotePlaying());
    EXPECT_TRUE(marker.Take(2, on));
    EXPECT_TRUE(marker.Take(2, off));
    EXPECT_EQ(At(synth, 50, 3), 0);
}

} // namespace
