// The model restored, re-assigned or read while the host's audio thread
// plays: each interleaving is forced at the model gate's seam points (a
// thread stopped there until the test lets it go), never by timing. The
// audio thread meets the model before or after a rewrite, never in between,
// never waits for it, and loses nothing it delivered.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "device/sysex/SysExHeader.h"
#include "platform/system/HostClock.h"
#include "platform/system/ProgramLauncher.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/remote/tests/ListedDeviceRegistry.h"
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

// A call on a thread of its own, `done` once it returned; joined at the end
// of the scope.
class CallOnThread {
public:
    CallOnThread(GateSeam& seam, std::function<void()> call)
        : mThread([this, &seam, call = std::move(call)] {
              call();
              done = true;
              seam.poke();
          })
    {
    }
    ~CallOnThread() { mThread.join(); }
    std::atomic<bool> done {false};

private:
    std::thread mThread;
};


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

// The audio thread is inside a host value for an instance the idle step
// writes (its sync progress): the idle step's write waits and lands after
// the host value (before, the main thread wrote the status parameters
// outside the gate, meeting the audio thread's write).
TEST_F(RestoreWhilePlayingTest, TheIdleStepsStatusWritesWaitForTheHostValueInside)
{
    mDevice->idle(); // the restored state is taken: no decoding waits below
    CParameter* progress = mDevice->getParameter("TalvoControl/SyncProgress");
    ASSERT_NE(nullptr, progress);
    const int idleWrites = progress->getListIndex(0);
    mDevice->automation().assign(kSlot, progress->getInstance(0));
    GateSeam seam(mDevice->modelGate());
    seam.stopAt(Point::kHostValueInside);
    std::thread audio([&] { mDevice->setAutomationValue(kSlot, 1.0f); });
    seam.waitFor(Point::kHostValueInside);
    {
        CallOnThread main(seam, [&] { mDevice->idle(); });
        EXPECT_TRUE(seam.waitFor(Point::kHolderWaits, [&] { return main.done.load(); }))
            << "the idle step waits for the host value";
        EXPECT_FALSE(main.done);
        seam.release(Point::kHostValueInside);
        audio.join();
    }
    EXPECT_EQ(idleWrites, progress->getListIndex(0)) << "the idle step's value, written after the host's";
}

// Host values for watched parameters start reactions that must not run on
// the audio thread (a program launched, the pattern rewritten through the
// automation table's lock, outputs chosen by text): the audio thread only
// marks them, the next idle step does them (before, they ran at once on
// the audio thread).
TEST_F(RestoreWhilePlayingTest, AReactionAHostValueStartsOnTheAudioThreadIsDoneByTheIdleStep)
{
    mDevice->idle();
    std::vector<std::string> opened;
    platform::launch::ScopedRecorder recorder([&](const std::vector<std::string>& argv) {
        opened.push_back(argv.back());
        return true;
    });
    CParameter* help = mDevice->getParameter("TalvoControl/Help Menu");
    CParameter* monitor = mDevice->getParameter("TalvoControl/Direct Monitoring");
    CParameter* output2 = mDevice->getParameter("Multi Part Parameter/Output Select Control2");
    CParameter* knobValue = mDevice->getParameter("Global Soft Knob Configuration/Value Softknob0");
    CParameter* knob = mDevice->getParameter("Softknobs/Softknob 1");
    CParameter* shiftLeft = mDevice->getParameter("TalvoControl/ExecuteARPShiftLeft");
    CParameter* firstStep = mDevice->getParameter("Arpeggiator User Pattern/Step 1 Length");
    CParameter* secondStep = mDevice->getParameter("Arpeggiator User Pattern/Step 2 Length");
    ASSERT_TRUE(help && monitor && output2 && knobValue && knob && shiftLeft && firstStep && secondStep);
    // A help entry that opens a target, as its normalised value.
    float helpEntry = -1;
    for (int index = 0; index <= help->getMaximum(0) && helpEntry < 0; ++index) {
        help->setListIndex(0, index, true);
        helpEntry = opened.empty() ? -1 : help->getNormalizedValue(0);
    }
    ASSERT_GE(helpEntry, 0.0f);
    constexpr int kPart = 2;
    mDevice->getParameter("Multi Parameters/Panel Part")->setListIndex(0, kPart, false);
    struct Case {
        const char* what;
        CParameterInstance* instance;
        float value;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"a help entry", help->getInstance(0), helpEntry, [&] { return !opened.empty(); }},
        {"direct monitoring of a part", monitor->getInstance(kPart), 1.0f,
         [&] { return output2->getDisplayText(kPart) == "Out1 L+R"; }},
        {"a soft-knob value", knobValue->getInstance(0), 1.0f,
         [&] { return knob->getValue(kPart) == knobValue->getListIndex(0); }},
        {"an arpeggiator command", shiftLeft->getInstance(kPart), 1.0f,
         [&] { return firstStep->getValue(kPart) == 22; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(nullptr, c.instance);
        opened.clear();
        output2->setListIndex(kPart, 3, false);
        mDevice->getParameter("Arpeggiator/UserPatternLength")->setValue(kPart, 1, false);
        firstStep->setValue(kPart, 11, false);
        secondStep->setValue(kPart, 22, false);
        shiftLeft->setValue(kPart, 0, false);
        mDevice->automation().assign(kSlot, c.instance);
        mDevice->setAutomationValue(kSlot, c.value);
        EXPECT_FALSE(c.done()) << "not on the audio thread";
        mDevice->idle();
        EXPECT_TRUE(c.done()) << "by the idle step";
    }
}

// The synthesizer is connected; the idle step sends the edit-buffer
// requests of bank and program changes.
class EditBufferRequestWhilePlayingTest : public RemoteDeviceTest {
protected:
    static constexpr int kWaitingPart = 3;
    static constexpr int kHostPart = 5;

    EditBufferRequestWhilePlayingTest()
    {
        mDevice = make(kZnRow);
        mDevice->setUseParameterMapping(true);
        mDevice->setDeviceManager(&mRegistry);
        mDevice->init();
        mRegistry.Add(kZnRow, "Studio", "SN0001", 0x14100000, mDevice->getVersionString().c_str());
        mLink->connectedLocation = 0x14100000;
        mDevice->idle();
    }
    int requests(int part) const
    {
        int count = 0;
        for (const Bytes& m : mLink->midi)
            count += m.size() == 10 && m[6] == 0x30 && m[8] == part ? 1 : 0;
        return count;
    }

    platform::clock::ScopedVirtual mClock {1'000'000'000ull, true};
    ListedDeviceRegistry mRegistry;
    std::unique_ptr<CRemoteDevice> mDevice;
};

// The main thread is inside the idle step's edit-buffer request when the
// host's program change for another part comes on the audio thread: the
// host value neither waits nor sends (before, it waited for the request's
// lock, then sent the waiting request itself), and its own request goes
// out at a later idle step.
TEST_F(EditBufferRequestWhilePlayingTest, AHostProgramChangeNeverWaitsForTheIdleStepsRequest)
{
    ASSERT_TRUE(mDevice->isHardwareConnected());
    CParameter* program = mDevice->getParameter("TalvoControlProgramChanges/Program");
    ASSERT_NE(nullptr, program);
    mDevice->automation().assign(kSlot, program->getInstance(kHostPart));
    mDevice->getParameter("Multi Part Parameter/Patch")->setListIndex(kWaitingPart, 7, true);
    platform::clock::Advance(200 * platform::clock::kNsPerMs);
    mLink->midi.clear();

    GateSeam seam(mDevice->modelGate());
    seam.stopAt(Point::kEditBufferRequest);
    {
        CallOnThread main(seam, [&] { mDevice->idle(); });
        seam.waitFor(Point::kEditBufferRequest);
        CallOnThread audio(seam, [&] { mDevice->setAutomationValue(kSlot, 9.0f / 127.0f); });
        EXPECT_FALSE(seam.waitFor(Point::kHostValueInside, [&] { return audio.done.load(); }))
            << "the host value did not go in while the idle step asks";
        EXPECT_TRUE(audio.done) << "the audio thread did not wait";
        seam.release(Point::kEditBufferRequest);
    }
    EXPECT_EQ(1, requests(kWaitingPart));
    EXPECT_EQ(0, requests(kHostPart));
    EXPECT_EQ(9, mDevice->getParameter("Multi Part Parameter/Patch")->getValue(kHostPart))
        << "applied when the idle step let the gate go";
    platform::clock::Advance(200 * platform::clock::kNsPerMs);
    mDevice->idle();
    EXPECT_EQ(1, requests(kHostPart));
    EXPECT_EQ(1, requests(kWaitingPart));
}

} // namespace
