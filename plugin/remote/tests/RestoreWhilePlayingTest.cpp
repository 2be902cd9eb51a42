// The model restored, re-assigned or read while the host's audio thread
// plays: each interleaving is forced at the model gate's seam points (a
// thread stopped there until the test lets it go), never by timing. The
// audio thread meets the model before or after a rewrite, never in between,
// never waits for it, and loses nothing it delivered.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "device/sysex/SysExHeader.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/repository/PatchTemplates.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Point = CModelGate::Point;
constexpr int kZnRow = 0;
constexpr int kSlot = 0;
constexpr int kHostCable = 2;
constexpr int kLockedPart = 3;
constexpr unsigned char kLockedShape = 55;


class RestoreWhilePlayingTest : public RemoteDeviceTest {
protected:
    RestoreWhilePlayingTest()
    {
        mDevice = make(kZnRow);
        mDevice->setUseParameterMapping(true);
        mDevice->init();
        mCutoff = mDevice->getParameterInstance("Filter 1/Cutoff", 0);
        mResonance = mDevice->getParameterInstance("Filter 1/Resonance", 0);
        // The saved state has the cutoff in the slot, the model now the
        // resonance: restoring it empties the slot and fills it again.
        mDevice->automation().assign(kSlot, mCutoff);
        void* data = nullptr;
        const long size = mDevice->getChunk(&data);
        mState.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        mDevice->automation().assign(kSlot, mResonance);
        mCutoff->setValue(10, false);
        mResonance->setValue(20, false);
        mLink->midi.clear();
        mLink->cables.clear();
    }
    void restore() { EXPECT_EQ(long(mState.size()), mDevice->setChunk(mState.data(), long(mState.size()))); }
    // The host's audio thread sending a patch to an edit buffer.
    void sendFromHost(const Bytes& message)
    {
        mDevice->processMidiEvent(message.data(), message.size(), 0, true, kHostCable);
    }
    void lockOscillators()
    {
        mDevice->getParameter("Locks/Osc Lock")->setValue(kLockedPart, 1, false);
        mDevice->getParameter("Osc 1/Shape")->setValue(kLockedPart, kLockedShape, false);
    }

    std::unique_ptr<CRemoteDevice> mDevice;
    CParameterInstance* mCutoff = nullptr;
    CParameterInstance* mResonance = nullptr;
    Bytes mState;
};

// The audio thread is inside a host value for the slot when the main
// thread restores a state or assigns the slot anew: the rewrite waits until
// the value has reached the instance the slot held (before, the rewrite
// emptied the slot between the audio thread's test and its call, which
// then called through a null instance).
TEST_F(RestoreWhilePlayingTest, ARewriteOfTheSlotWaitsForTheHostValueInside)
{
    struct Case {
        const char* what;
        std::function<void()> rewrite;
    };
    const Case cases[] = {
        {"a restored state", [this] { restore(); }},
        {"an assignment from the editor", [this] { mDevice->automation().assign(kSlot, mCutoff); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDevice->automation().assign(kSlot, mResonance);
        mResonance->setValue(20, false);
        GateSeam seam(mDevice->modelGate());
        seam.stopAt(Point::kHostValueInside);
        std::thread audio([&] { mDevice->setAutomationValue(kSlot, 100.0f / 127.0f); });
        seam.waitFor(Point::kHostValueInside);
        std::thread main(c.rewrite);
        seam.waitFor(Point::kHolderWaits);
        EXPECT_EQ(mResonance, mDevice->automation().getInstance(kSlot)) << "the rewrite waits";
        seam.release(Point::kHostValueInside);
        audio.join();
        main.join();
        EXPECT_EQ(100, mResonance->getValue()) << "the value reached the instance the slot held";
        EXPECT_EQ(mCutoff, mDevice->automation().getInstance(kSlot));
        EXPECT_NE(kSlot, mResonance->getAutomationIndex());
    }
}

// The restore is half done (every slot emptied) when a host value comes:
// the audio thread neither waits nor meets the empty slot; the value is
// applied to the slot's restored instance when the restore ends (before,
// the value found the slot empty and was lost).
TEST_F(RestoreWhilePlayingTest, AHostValueDuringARestoreIsAppliedWhenItEnds)
{
    GateSeam seam(mDevice->modelGate());
    seam.stopAt(Point::kSlotsEmptied);
    std::thread main([&] { restore(); });
    seam.waitFor(Point::kSlotsEmptied);
    const size_t sent = mLink->midi.size();

    mDevice->setAutomationValue(kSlot, 100.0f / 127.0f);
    EXPECT_EQ(10, mCutoff->getValue());
    EXPECT_EQ(20, mResonance->getValue());
    EXPECT_EQ(sent, mLink->midi.size()) << "nothing reaches the synthesizer during the restore";
    EXPECT_FLOAT_EQ(0.5f, mDevice->getAutomationValue(kSlot)) << "what the host read last of the emptied slot";

    seam.release(Point::kSlotsEmptied);
    main.join();
    EXPECT_EQ(mCutoff, mDevice->automation().getInstance(kSlot));
    EXPECT_EQ(100, mCutoff->getValue());
    EXPECT_EQ(20, mResonance->getValue());
    EXPECT_GT(mLink->midi.size(), sent) << "its message went out";
    EXPECT_FLOAT_EQ(100.0f / 127.0f, mDevice->getAutomationValue(kSlot));
}

// A restore resets the lock state: a patch from the host for an edit buffer
// is merged with the part's locked sections either wholly before the reset
// or after the restore, never against a half-reset state (before, the audio
// thread read the lock state while the restore wrote it).
TEST_F(RestoreWhilePlayingTest, APatchFromTheHostMeetsTheLockStateBeforeOrAfterARestore)
{
    lockOscillators();
    const Bytes patch = EditBufferDump(kLockedPart, 0x10);
    {
        SCOPED_TRACE("the restore has reset the locks");
        GateSeam seam(mDevice->modelGate());
        seam.stopAt(Point::kLocksReset);
        std::thread main([&] { restore(); });
        seam.waitFor(Point::kLocksReset);
        const size_t sent = mLink->midi.size();
        sendFromHost(patch);
        EXPECT_EQ(sent, mLink->midi.size()) << "the patch waits for the restore";
        seam.release(Point::kLocksReset);
        main.join();
        ASSERT_FALSE(mLink->midi.empty());
        EXPECT_EQ(patch, mLink->midi.back()) << "sent as it came: the restore unlocked every section";
    }
    {
        SCOPED_TRACE("the patch is being merged");
        lockOscillators();
        mLink->midi.clear();
        GateSeam seam(mDevice->modelGate());
        seam.stopAt(Point::kMergingLocks);
        std::thread audio([&] { sendFromHost(patch); });
        seam.waitFor(Point::kMergingLocks);
        std::thread main([&] { restore(); });
        seam.waitFor(Point::kHolderWaits);
        seam.release(Point::kMergingLocks);
        audio.join();
        main.join();
        ASSERT_FALSE(mLink->midi.empty());
        const Bytes& merged = mLink->midi.front();
        ASSERT_EQ(unsigned(kLongDumpLength), merged.size());
        EXPECT_EQ(kLockedShape, merged[26]) << "merged with the lock state from before the restore";
        EXPECT_EQ(0x20, merged[10]);
        EXPECT_EQ(0, mDevice->getParameter("Locks/Osc Lock")->getValue(kLockedPart)) << "then restored";
    }
}

// What the audio thread delivers while another thread is inside the gate
// (here a short visit, whose end drains nothing) waits for the next block:
// the block's start applies the host value and the clock tempo and sends the
// held patch.
TEST_F(RestoreWhilePlayingTest, WhatFindsTheGateTakenIsDoneAtTheNextBlock)
{
    CParameter* tempo = mDevice->getParameter("Multi Parameters/Clock Tempo");
    ASSERT_NE(nullptr, tempo);
    tempo->setListIndex(0, 60, false);
    const Bytes patch = EditBufferDump(kLockedPart, 0x10);
    struct Case {
        const char* what;
        std::function<void()> deliver;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"a host value", [&] { mDevice->setAutomationValue(kSlot, 100.0f / 127.0f); },
         [&] { return mResonance->getValue() == 100; }},
        {"the clock's tempo", [&] { mDevice->setClockTempoIndex(tempo, 90); },
         [&] { return tempo->getListIndex(0) == 90; }},
        {"a patch for an edit buffer", [&] { sendFromHost(patch); },
         [&] { return !mLink->midi.empty() && mLink->midi.back() == patch; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> inside {false}, go {false};
        std::thread other([&] {
            ASSERT_TRUE(mDevice->modelGate().tryEnter());
            inside = true;
            inside.notify_all();
            go.wait(false);
            mDevice->modelGate().leave();
        });
        inside.wait(false);
        c.deliver();
        EXPECT_FALSE(c.done());
        go = true;
        go.notify_all();
        other.join();
        EXPECT_FALSE(c.done()) << "a visit's end leaves it";
        mDevice->process(nullptr, nullptr, 0, true, false);
        EXPECT_TRUE(c.done());
    }
}

} // namespace
