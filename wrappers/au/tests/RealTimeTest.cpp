// Render and the MIDI path allocate nothing; a render takes no lock and
// writes no log record (a program of its own: the real-time probe replaces
// operator new and wraps the lock calls).
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/RealTimeProbe.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <string>
#include <vector>

namespace autest {
namespace {

class RealTime : public AUWrapperTest {};

// One slice of `frames` on the three output buses at the stamp, into the
// unit's own buffers, as a host's audio thread asks for it.
void RenderBuses(AudioUnit unit, const AudioTimeStamp& stamp, UInt32 frames)
{
    struct {
        UInt32 count;
        AudioBuffer buffers[2];
    } list{2, {{1, 1024, nullptr}, {1, 1024, nullptr}}};
    for (UInt32 bus = 0; bus < 3; ++bus) {
        AudioUnitRenderActionFlags flags = 0;
        list.buffers[0].mData = list.buffers[1].mData = nullptr;
        EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, bus, frames, reinterpret_cast<AudioBufferList*>(&list)),
                  noErr);
    }
}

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
    test::CountAllocations count;
    for (int cycle = 0; cycle < 4; ++cycle) {
        for (UInt32 note = 0; note < 150; ++note) {
            MusicDeviceMIDIEvent(unit, 0x90, note % 128, 100, note);
            MusicDeviceMIDIEvent(unit, 0x80, note % 128, 0, note);
            MusicDeviceMIDIEvent(unit, 0xB0, 1, note % 128, note);
        }
        stamp.mSampleTime = 1000.0 + cycle * 256;
        RenderBuses(unit, stamp, 256);
    }
    EXPECT_EQ(count.count(), 0u);
    EXPECT_EQ(mCore->eventCount, 4 * 450);
}

// A render with the host's SysEx waiting for it, the host's transport
// changing, then a render at a sample time that did not advance: the
// renders take no lock, allocate nothing and write no log record, and the
// SysEx's arrival writes none either. What the wrapper logged of them
// reaches the log from the main thread's next report. Once with the host
// reporting its transport, once with the transport inferred from the time.
TEST_F(RealTime, ARenderLeavesWhatItLogsToTheMainThread)
{
    struct Case {
        const char* what;
        bool hostReportsTransport;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"the host reports its transport", true,
         {"AudioUnit Sysex received", "AudioUnit Transport Changed Play", "PPQ old: 0.0000 new 2.0000",
          "AudioUnit: Sample Time *not* advanced"}},
        {"the transport inferred", false, {"AudioUnit Sysex received", "AudioUnit Sample Time identical"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::clock::ScopedVirtual time(1'000'000'000ull, true);
        ASSERT_TRUE(OpenInitialized(256));
        HostCallbacks callbacks;
        callbacks.beatAndTempo = true;
        callbacks.beat = 2.0;
        callbacks.transport = c.hostReportsTransport;
        callbacks.playing = callbacks.changed = true;
        ASSERT_EQ(mHost->SetHostCallbacks(callbacks), noErr);
        AudioUnit unit = mHost->Unit();
        AudioTimeStamp advanced{};
        advanced.mSampleTime = 1000.0;
        advanced.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        AudioTimeStamp notAdvanced = advanced;
        notAdvanced.mFlags = kAudioTimeStampHostTimeValid; // the position counts as unchanged

        const int eventsBefore = mCore->eventCount;
        platform::log::Capture log;
        {
            test::RealTimeProbe probe;
            ASSERT_EQ(mHost->SysEx({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}), noErr);
            probe.Run([&] {
                RenderBuses(unit, advanced, 256);
                RenderBuses(unit, notAdvanced, 256);
            });
            EXPECT_EQ(probe.Allocations(), 0u);
            EXPECT_EQ(probe.BlockingCalls(), 0u);
            EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
        }
        EXPECT_EQ(mCore->eventCount, eventsBefore + 1) << "the SysEx reached the core";
        platform::clock::Advance(50 * platform::clock::kNsPerMs);
        platform::cf::ServeDueRunLoopWork();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
    }
}

} // namespace
} // namespace autest
