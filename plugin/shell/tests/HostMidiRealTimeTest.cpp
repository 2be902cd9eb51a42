// The clock generator and the event forwarder run on the host's audio
// thread: a block with its time information, 64 events and the clocks must
// not allocate, nor must the remote model behind them on any path of the
// host's MIDI. The program counts allocations through a replaced operator
// new.
#include "platform/system/testing/AllocationCounter.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/tests/RemoteDeviceFixture.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/shell/AudioProcessor.h"
#include "plugin/shell/HostEventForwarder.h"
#include "plugin/shell/PlugInRemoteLink.h"
#include "plugin/shell/testing/QuietHost.h"
#include "plugin/shell/MidiClockGenerator.h"

#include "platform/vst2/testing/VstTestHost.h"

#include "platform/vst2/AudioEffectX.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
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
        forwarder.forward(list, true, now, 256);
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
    EXPECT_FALSE(gate.finishOpen()); // no resume deferred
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

// A device link that only counts what it is sent and keeps the newest
// message, without allocating.
class CCountingDeviceObject : public TalvoDeviceObject {
public:
    bool initialize() override { return true; }
    void terminate() override {}
    bool isConnected(TalvoDeviceInstanceInfo*) override { return false; }
    void SendMidiEvent(const unsigned char* bytes, unsigned long size, long, int) override
    {
        ++mMessages;
        mLastLength = size < sizeof mLast ? size : sizeof mLast;
        std::memcpy(mLast, bytes, mLastLength);
    }
    void flushMIDIQueue() override {}
    void clearMIDIQueue() override {}
    long getMidiQueueLoad() override { return 0; }

    long mMessages = 0;
    unsigned char mLast[kLongDumpLength] = {};
    unsigned long mLastLength = 0;
};

// The plug-in's audio processor over its remote link and a remote model of
// the shipped definitions (in a bundle of a temporary root), the device link
// a counting double; the initial sync over, notes not blocked.
class HostMidiIntoTheModel : public RemoteDeviceTest {
protected:
    static constexpr int kLockedPart = 3;
    static constexpr int kFreePart = 2;

    class CNoClockListener : public CPlugInRemoteLink::ClockListener {
    public:
        void clockRunningChanged() override {}
    };

    HostMidiIntoTheModel()
    {
        auto repository = std::make_unique<CRepository>();
        CRepository* synchronised = repository.get();
        mDevice = std::make_unique<CRemoteDevice>(std::move(repository));
        mDevice->setDeviceDefinition(&kTalvoDeviceDefinitions[kZnRow]);
        mDevice->setDeviceObjectFactory([this] { return mDeviceObject = new CCountingDeviceObject(); });
        mDevice->init();
        synchronised->doInitializeAll();
        mDevice->idle();
        EXPECT_FALSE(mDevice->isInitialSyncActive());
        mDevice->setNotesBlocked(false);
        mDevice->getParameter("Locks/Osc Lock")->setValue(kLockedPart, 1, false);
        mDevice->getParameter("Osc 1/Shape")->setValue(kLockedPart, 55, false);
        mLink.setRemoteDevice(mDevice.get());
        mGate.beginOpen();
        EXPECT_FALSE(mGate.finishOpen()); // no resume deferred
        mProcessor.resume();
    }
    ~HostMidiIntoTheModel() override { mLink.setRemoteDevice(nullptr); }

    CCountingDeviceObject* mDeviceObject = nullptr;
    std::unique_ptr<CRemoteDevice> mDevice;
    shelltest::CQuietEffect mEffect;
    COpenResumeGate mGate;
    CNoClockListener mClockListener;
    CPlugInRemoteLink mLink {mGate, mClockListener};
    SetupWarnings mWarnings;
    CAudioProcessor mProcessor {mEffect, mLink, mGate, mWarnings, 16};
};

// Every kind of host MIDI, through processEvents as the host calls it on its
// audio thread, with the model's gate free and held by another thread: the
// audio thread allocates nothing, and each message reaches the device link
// (before, a patch merged with a locked section looked its dump template up
// by a name built as a string, one allocation per patch).
TEST_F(HostMidiIntoTheModel, EveryHostMessageAllocatesNothingOnTheAudioThread)
{
    ASSERT_NE(nullptr, mDeviceObject);
    {
        // The host's first block starts what a first block starts.
        vst2test::EventBlock first;
        first.addMidi(0, 0x90, 60, 0);
        std::thread([&] { mProcessor.processEvents(first.events()); }).join();
    }
    const std::vector<uint8_t> parameterSysEx = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, 0x01, 0x28, 0x40, 0xF7};
    const std::vector<uint8_t> otherSysEx = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    constexpr int kBlocks = 50;
    struct Case {
        const char* what;
        // The block, given the run (the gate free, then held).
        std::function<void(vst2test::EventBlock&, int)> fill;
        long sent;  // messages the device link is given in the run's blocks
    };
    const Case cases[] = {
        {"notes", [](vst2test::EventBlock& b, int) { b.addMidi(0, 0x91, 60, 100); b.addMidi(9, 0x81, 60, 0); },
         2 * kBlocks},
        // Thinned by the controller filter, which sends them in the device
        // link's MIDI service.
        {"a controller", [](vst2test::EventBlock& b, int run) { b.addMidi(3, 0xB1, 74, 64 + run); }, 0},
        {"a program change", [](vst2test::EventBlock& b, int) { b.addMidi(4, 0xC1, 5); }, kBlocks},
        // Only a change goes on.
        {"channel pressure", [](vst2test::EventBlock& b, int run) { b.addMidi(5, 0xD1, 64 + run); }, 1},
        // The parameter message thinned, the other one sent.
        {"system exclusive",
         [&](vst2test::EventBlock& b, int) { b.addSysEx(6, parameterSysEx); b.addSysEx(7, otherSysEx); }, kBlocks},
        {"a patch for an edit buffer",
         [&](vst2test::EventBlock& b, int) { b.addSysEx(8, EditBufferDump(kFreePart)); }, kBlocks},
        {"a patch for an edit buffer with a locked section",
         [&](vst2test::EventBlock& b, int) { b.addSysEx(8, EditBufferDump(kLockedPart)); }, kBlocks},
    };
    for (const Case& c : cases) {
        for (const bool gateHeld : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gateHeld ? ", the gate held" : ", the gate free"));
            vst2test::EventBlock events;  // the host's memory, made before counting
            c.fill(events, gateHeld ? 1 : 0);
            VstEvents* list = events.events();
            std::atomic<bool> inside {false}, go {false};
            std::thread holder;
            if (gateHeld) {
                holder = std::thread([&] {
                    CModelGate::Hold hold(mDevice->modelGate());
                    inside = true;
                    inside.notify_all();
                    go.wait(false);
                });
                inside.wait(false);
            }
            const long before = mDeviceObject->mMessages;
            size_t allocations = SIZE_MAX;
            std::thread audio([&] {
                test::CountAllocations count;
                for (int block = 0; block < kBlocks; ++block) {
                    mProcessor.processEvents(list);
                }
                allocations = count.count();
            });
            audio.join();
            go = true;
            go.notify_all();
            if (holder.joinable()) {
                holder.join();
            }
            EXPECT_EQ(0u, allocations);
            EXPECT_EQ(c.sent, mDeviceObject->mMessages - before) << "what the device link was given";
        }
    }
    ASSERT_EQ(unsigned(kLongDumpLength), mDeviceObject->mLastLength);
    EXPECT_EQ(55, mDeviceObject->mLast[26]) << "the locked section merged";
    EXPECT_EQ(0x20, mDeviceObject->mLast[10]);
}

// Host values that lock a section and change a locked value, applied on the
// audio thread with the gate free: each visit publishes the lock state it
// changed there and allocates nothing, and a patch merged while another
// thread visits the gate carries the host's values (before, a visit
// published nothing and the patch carried the state of the last hold).
TEST_F(HostMidiIntoTheModel, AHostValueThatChangesTheLockStateAllocatesNothingOnTheAudioThread)
{
    ASSERT_NE(nullptr, mDeviceObject);
    constexpr int kShapeSlot = 0;
    constexpr int kLockSlot = 1;
    mDevice->automation().assign(kShapeSlot, mDevice->getParameterInstance("Osc 1/Shape", kLockedPart));
    mDevice->automation().assign(kLockSlot, mDevice->getParameterInstance("Locks/Filter Lock", kLockedPart));
    {
        CModelGate::Hold hold(mDevice->modelGate());
        const CModelGate::Change edit(mDevice->modelGate()); // as an edit sets it
        mDevice->getParameter("Filter 1/Cutoff")->setValue(kLockedPart, 77, false);
    }
    size_t allocations = SIZE_MAX;
    std::thread audio([&] {
        test::CountAllocations count;
        for (int n = 0; n < 50; ++n) {
            mDevice->setAutomationValue(kShapeSlot, float(20 + n % 2) / 127.0f);
            mDevice->setAutomationValue(kLockSlot, float(n % 2));
        }
        allocations = count.count();
    });
    audio.join();
    EXPECT_EQ(0u, allocations);

    vst2test::EventBlock events;
    events.addSysEx(8, EditBufferDump(kLockedPart));
    const long before = mDeviceObject->mMessages;
    {
        // Another thread's visit (the host reading a value on its main
        // thread), which publishes nothing.
        InsideOnAnotherThread visitor(mDevice->modelGate());
        ASSERT_TRUE(visitor.entered());
        std::thread([&] { mProcessor.processEvents(events.events()); }).join();
    }
    ASSERT_LT(before, mDeviceObject->mMessages);
    ASSERT_EQ(unsigned(kLongDumpLength), mDeviceObject->mLastLength);
    EXPECT_EQ(21, mDeviceObject->mLast[26]) << "the host's shape";
    EXPECT_EQ(77, mDeviceObject->mLast[49]) << "the section the host locked";
}

} // namespace
