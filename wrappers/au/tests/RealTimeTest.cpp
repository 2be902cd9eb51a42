// Render and the MIDI path allocate nothing (a program of its own: it
// replaces operator new to count allocations).
#include "platform/system/testing/AllocationCounter.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

namespace autest {
namespace {

class RealTime : public AUWrapperTest {};

TEST_F(RealTime, RenderAndMidiAllocateNothing)
{
    mCore->config.askTimeWhileProcessing = true;
    ASSERT_TRUE(OpenInitialized());
    HostCallbacks callbacks;
    callbacks.beatAndTempo = callbacks.musicalTime = callbacks.transport = true;
    ASSERT_EQ(mHost->SetHostCallbacks(callbacks), noErr);
    ASSERT_EQ(mHost->Render(256), noErr); // the host's own buffers
    AudioUnit unit = mHost->Unit();
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    struct {
        UInt32 count;
        AudioBuffer buffers[2];
    } list{2, {{1, 1024, nullptr}, {1, 1024, nullptr}}};
    test::CountAllocations count;
    for (int cycle = 0; cycle < 4; ++cycle) {
        for (UInt32 note = 0; note < 150; ++note) {
            MusicDeviceMIDIEvent(unit, 0x90, note % 128, 100, note);
            MusicDeviceMIDIEvent(unit, 0x80, note % 128, 0, note);
            MusicDeviceMIDIEvent(unit, 0xB0, 1, note % 128, note);
        }
        stamp.mSampleTime = 1000.0 + cycle * 256;
        for (UInt32 bus = 0; bus < 3; ++bus) {
            AudioUnitRenderActionFlags flags = 0;
            list.buffers[0].mData = list.buffers[1].mData = nullptr;
            ASSERT_EQ(AudioUnitRender(unit, &flags, &stamp, bus, 256, reinterpret_cast<AudioBufferList*>(&list)),
                      noErr);
        }
    }
    EXPECT_EQ(count.count(), 0u);
    EXPECT_EQ(mCore->eventCount, 4 * 450);
}

} // namespace
} // namespace autest
