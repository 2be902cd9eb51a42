// The clock generator and the event forwarder run on the host's audio
// thread: a block with its time information, 64 events and the clocks must
// not allocate. The program counts allocations through a replaced operator new.
#include "platform/system/testing/AllocationCounter.h"
#include "plugin/shell/AudioProcessor.h"
#include "plugin/shell/HostEventForwarder.h"
#include "plugin/shell/testing/QuietHost.h"
#include "plugin/shell/MidiClockGenerator.h"

#include "platform/vst2/testing/VstTestHost.h"

#include "platform/vst2/AudioEffectX.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class CCountingTarget : public HostMidiTarget {
public:
    void sendToDevice(const uint8_t*, int32_t, int64_t) override { ++mMessages; }
    void setRealtimeHeuristic(bool) override {}
    void sequencerTransport(bool) override {}
    void sendAllSoundOff(int64_t) override {}
    void requestSoundOffAtNextBlock() override {}
    void setClockTempoIndex(int32_t) override {}
    void clockRunningChanged() override {}
    long mMessages = 0;
};

TEST(HostMidiRealTime, BlocksWithClockAndEventsAllocateNothing)
{
    CCountingTarget target;
    CMidiClockGenerator clock(target);
    clock.setSampleRate(44100.0f);
    clock.setSuspended(false);
    CHostEventForwarder forwarder(target, clock, 16);

    vst2test::EventBlock events;  // built before counting: the host's memory
    for (int i = 0; i < 64; ++i) {
        if (i % 8 == 7) {
            events.addMidi(i * 4, 0xD0 | (i % 16), i);
        } else {
            events.addMidi(i * 4, 0x90 | (i % 16), 60, 100);
        }
    }
    VstEvents* list = events.events();
    VstTimeInfo info{};
    info.tempo = 120.0;
    info.flags = kVstTransportPlaying | kVstTransportChanged | kVstTempoValid | kVstPpqPosValid;

    test::CountAllocations allocations;
    uint32_t now = 1000;
    for (int block = 0; block < 2000; ++block) {
        info.samplePos = block * 256.0;
        info.ppqPos = info.samplePos / 44100.0 * 2.0;
        if (block == 1) {
            info.flags &= ~kVstTransportChanged;
        }
        if (block == 1000) {
            info.flags = kVstTransportChanged | kVstTempoValid | kVstPpqPosValid;  // stop
        }
        now += 5;
        clock.syncToHost(&info, false, now);
        forwarder.forward(list, true, now);
        clock.sendClocksBefore(256, now);
        clock.markProcessTick(now);
        clock.endBlock(256);
        forwarder.resetLatestEventPos();
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_GT(target.mMessages, 2000 * 56);
}

TEST(HostMidiRealTime, ProcessAndProcessEventsAllocateNothing)
{
    shelltest::CQuietEffect effect;
    COpenResumeGate gate;
    shelltest::CQuietModel model(gate);
    SetupWarnings warnings;
    CAudioProcessor processor(effect, model, gate, warnings, 16);
    processor.setChecks(true, true);
    gate.beginOpen();
    gate.finishOpen();
    processor.resume();

    shelltest::CQuietBlock block(kVstTransportChanged);
    VstTimeInfo& hostTime = shelltest::quietHostTime();

    size_t allocations = 1;
    std::thread audio([&] {
        test::CountAllocations count;
        for (int n = 0; n < 2000; ++n) {
            if (n == 1) {
                hostTime.flags &= ~kVstTransportChanged;
            }
            if (n == 1000) {
                hostTime.flags = kVstTransportChanged | kVstTempoValid | kVstPpqPosValid;  // stop
            }
            processor.processEvents(block.list);
            processor.processAudio(nullptr, block.outputs, 256, true);
        }
        allocations = count.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(model.mBlocks, 2000);
    EXPECT_GT(model.mMessages, 2000 * 56);
}

} // namespace
