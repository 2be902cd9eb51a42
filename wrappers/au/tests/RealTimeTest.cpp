// Render and the MIDI and SysEx path allocate nothing, take no lock and
// write no log record (a program of its own: the real-time probe replaces
// operator new and wraps the lock calls).
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/RealTimeProbe.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <numeric>
#include <string>
#include <thread>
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
            EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0x90, note % 128, 100, note), noErr);
            EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0x80, note % 128, 0, note), noErr);
            EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0xB0, 1, note % 128, note), noErr);
        }
        stamp.mSampleTime = 1000.0 + cycle * 256;
        RenderBuses(unit, stamp, 256);
    }
    EXPECT_EQ(count.count(), 0u);
    EXPECT_EQ(mCore->eventCount, 4 * 450);
}

// The host's MIDI and SysEx on its audio thread right before each render
// call: the calls and the renders take no lock, allocate nothing and write
// no log record, and the dumps reach the core whole. A dump longer than the
// core takes is dropped whole; its count reaches the log from the main
// thread's next report.
TEST_F(RealTime, MidiAndSysExBeforeARenderTakeNoLockAndAllocateNothing)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    ASSERT_TRUE(OpenInitialized(256));
    AudioUnit unit = mHost->Unit();
    const auto dump = [](size_t size) {
        std::vector<UInt8> bytes(size, 0x11);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        return bytes;
    };
    // A short message, a single dump, the longest kept and one byte more.
    const std::vector<std::vector<UInt8>> dumps = {dump(6), dump(524), dump(1024), dump(1025)};
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    platform::log::Capture log;
    {
        test::RealTimeProbe probe;
        for (int cycle = 0; cycle < 4; ++cycle)
            probe.Run([&] {
                for (UInt32 note = 0; note < 100; ++note) {
                    EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0x90, note, 100, note), noErr);
                }
                for (const std::vector<UInt8>& bytes : dumps) {
                    EXPECT_EQ(MusicDeviceSysEx(unit, bytes.data(), UInt32(bytes.size())), noErr);
                }
                stamp.mSampleTime = 1000.0 + cycle * 256;
                RenderBuses(unit, stamp, 256);
            });
        EXPECT_EQ(probe.Allocations(), 0u);
        EXPECT_EQ(probe.HeapAllocations(), 0u) << "the C library's allocations too";
        EXPECT_EQ(probe.BlockingCalls(), 0u);
        EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
    }
    ASSERT_EQ(mCore->eventCount, 4 * (100 + 3));
    // In time order: the dumps (at the block's start) after the note at
    // offset 0, before the others.
    for (int cycle = 0; cycle < 4; ++cycle)
        for (size_t k = 0; k < 3; ++k) {
            const wrappers::test::TestCoreEvent& event = mCore->events[cycle * 103 + 1 + int(k)];
            ASSERT_EQ(event.type, kVstSysExType);
            EXPECT_EQ(event.sysexLength, int32_t(dumps[k].size()));
            EXPECT_EQ(event.sysexSum, std::accumulate(dumps[k].begin(), dumps[k].end(), 0u));
        }
    platform::clock::Advance(50 * platform::clock::kNsPerMs);
    platform::cf::ServeDueRunLoopWork();
    EXPECT_TRUE(log.Contains("ERROR: 4 MIDI events dropped")) << log.Text();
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

// A host's new audio thread: its first MIDI, SysEx and render calls, the
// first the bundle sees on that thread, allocate nothing and take no lock
// either (a mark kept in a loaded bundle's thread-local storage makes the
// dynamic loader allocate at the thread's first use of it).
TEST_F(RealTime, TheFirstCallsOnANewAudioThreadAllocateNothing)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    ASSERT_TRUE(OpenInitialized(256));
    AudioUnit unit = mHost->Unit();
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    stamp.mSampleTime = 1000.0;
    const std::vector<UInt8> dump = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        test::RealTimeProbe probe;
        std::thread audio([&] {
            probe.Run([&] {
                if (call == 0) {
                    EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0), noErr);
                }
                else if (call == 1) {
                    EXPECT_EQ(MusicDeviceSysEx(unit, dump.data(), UInt32(dump.size())), noErr);
                }
                else
                    RenderBuses(unit, stamp, 256);
            });
        });
        audio.join();
        EXPECT_EQ(probe.Allocations(), 0u);
        EXPECT_EQ(probe.HeapAllocations(), 0u) << "the C library's allocations too";
        EXPECT_EQ(probe.BlockingCalls(), 0u);
        EXPECT_EQ(probe.LogRecords(), 0u) << "the lines wait for the main thread\n" << probe.LogText();
    }
}

} // namespace
} // namespace autest
