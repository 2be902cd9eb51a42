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
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/remote/tests/ListedDeviceRegistry.h"
#include "plugin/repository/PatchTemplates.h"

#include <atomic>
#include <cmath>
#include <limits>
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
        mStateResonance = mResonance->getValue();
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
    int mStateResonance = 0; // the state restores the parameters too
};

// The values an instance was set to, in order.
struct ValuesSet : CNotificationListener {
    void CatchSignal(CParameterInstance* sender) override { values.push_back(sender->getValue()); }
    std::vector<int> values;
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
        int resonanceAfter; // a restored state sets it again
    };
    const Case cases[] = {
        {"a restored state", [this] { restore(); }, mStateResonance},
        {"an assignment from the editor", [this] { mDevice->automation().assign(kSlot, mCutoff); }, 100},
    };
    ASSERT_NE(mStateResonance, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDevice->automation().assign(kSlot, mResonance);
        mResonance->setValue(20, false);
        ValuesSet set;
        mResonance->addListener(&set);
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
        mResonance->removeListener(&set);
        ASSERT_FALSE(set.values.empty());
        EXPECT_EQ(100, set.values.front()) << "the value reached the instance the slot held, before the rewrite";
        EXPECT_EQ(c.resonanceAfter, mResonance->getValue());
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
    EXPECT_EQ(100, mCutoff->getValue()) << "after the restored state";
    EXPECT_EQ(mStateResonance, mResonance->getValue()) << "as restored";
    EXPECT_GT(mLink->midi.size(), sent) << "its message went out";
    EXPECT_FLOAT_EQ(100.0f / 127.0f, mDevice->getAutomationValue(kSlot));
}

// The host sets a NaN while the model is busy (its idle step holds it): it
// waits, is applied when the step ends, and from then on the host reads
// back what it sets later, also while the model is busy again (the waiting
// value was ended only when the applied one compared equal to it, which a
// NaN never does: every read that met the model busy answered NaN ever
// after).
TEST_F(RestoreWhilePlayingTest, ANaNTheHostSetWhileTheModelWasBusyIsNotReadBackEverAfter)
{
    const auto whileTheIdleStepHoldsTheModel = [this](const std::function<void()>& meanwhile) {
        GateSeam seam(mDevice->modelGate());
        seam.stopAt(Point::kIdleStep);
        std::thread main([&] { mDevice->idle(); });
        seam.waitFor(Point::kIdleStep);
        meanwhile();
        seam.release(Point::kIdleStep);
        main.join();
    };
    whileTheIdleStepHoldsTheModel(
        [this] { mDevice->setAutomationValue(kSlot, std::numeric_limits<float>::quiet_NaN()); });
    mDevice->setAutomationValue(kSlot, 0.25f);
    const float applied = mDevice->getAutomationValue(kSlot);
    ASSERT_FALSE(std::isnan(applied));
    float busy = 0;
    whileTheIdleStepHoldsTheModel([&] { busy = mDevice->getAutomationValue(kSlot); });
    EXPECT_EQ(applied, busy) << "read back while the model is busy";
}

// A restore resets the lock state: a patch from the host for an edit buffer
// is merged with the part's locked sections either wholly before the reset
// or after the restore, never against a half-reset state (before, the audio
// thread read the lock state while the restore wrote it). While the restore
// is inside, the patch goes out at once, merged with the lock state the
// restore's hold published at its entry (before, it waited for the
// restore's end).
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
        ASSERT_EQ(sent + 1, mLink->midi.size()) << "the patch does not wait for the restore";
        const Bytes merged = mLink->midi.back();
        seam.release(Point::kLocksReset);
        main.join();
        ASSERT_EQ(unsigned(kLongDumpLength), merged.size());
        EXPECT_EQ(kLockedShape, merged[26]) << "merged with the lock state from before the restore";
        EXPECT_EQ(0x20, merged[10]);
        Bytes checked = merged;
        CMidiMessage::recalcChecksum(checked.data(), checked.size());
        EXPECT_EQ(checked, merged) << "its checksum recalculated";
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
    {
        SCOPED_TRACE("a later restore is inside");
        mLink->midi.clear();
        GateSeam seam(mDevice->modelGate());
        seam.stopAt(Point::kLocksReset);
        std::thread main([&] { restore(); });
        seam.waitFor(Point::kLocksReset);
        sendFromHost(patch);
        ASSERT_FALSE(mLink->midi.empty());
        const Bytes sentAsItCame = mLink->midi.back();
        seam.release(Point::kLocksReset);
        main.join();
        EXPECT_EQ(patch, sentAsItCame) << "the lock state the last restore left: nothing locked";
    }
}

// A restore is stopped inside the gate while the host's audio thread plays
// a patch for the edit buffer of a part with locked sections, a long note,
// 1,200 short notes and the long note's end: every message reaches the
// device link in the block it came in, at its offset and in order, and the
// patch carries a whole lock state (before, the patch and every message
// after it waited in a ring of 2,048 messages for the gate: 1,022 of the
// 1,201 note-offs arrived, at time 0 of a later block, and the long note
// hung).
TEST_F(RestoreWhilePlayingTest, HostMidiDuringARestoreGoesOutInItsBlockAtItsTime)
{
    lockOscillators();
    mDevice->getParameter("Locks/Filter Lock")->setValue(kLockedPart, 1, false);
    mDevice->getParameter("Filter 1/Cutoff")->setValue(kLockedPart, 77, false);
    mDevice->setNotesBlocked(false);
    const Bytes patch = EditBufferDump(kLockedPart, 0x10);
    // The whole lock states the patch may meet: as merged inside the gate
    // before the restore, and as sent (the restore unlocks every section).
    sendFromHost(patch);
    ASSERT_FALSE(mLink->midi.empty());
    const Bytes before = mLink->midi.back();
    ASSERT_EQ(kLockedShape, before[26]);
    ASSERT_NE(patch, before);

    struct Event {
        Bytes bytes;
        long offset;
    };
    constexpr int kShortNotes = 1200;
    constexpr int kNotesPerBlock = 40;
    const Bytes longNoteOff = {0x80, 36, 0};
    std::vector<std::vector<Event>> blocks;
    blocks.push_back({{patch, 0}, {{0x90, 36, 100}, 17}});
    for (int n = 0; n < kShortNotes; ++n) {
        if (n % kNotesPerBlock == 0)
            blocks.emplace_back();
        const long offset = (n % kNotesPerBlock) * 6;
        const auto key = static_cast<unsigned char>(48 + n % 24);
        blocks.back().push_back({{0x90, key, 90}, offset});
        blocks.back().push_back({{0x80, key, 0}, offset + 3});
    }
    blocks.push_back({{longNoteOff, 5}});
    mLink->midi.clear();
    mLink->offsets.clear();

    GateSeam seam(mDevice->modelGate());
    seam.stopAt(Point::kLocksReset);
    std::thread main([&] { restore(); });
    seam.waitFor(Point::kLocksReset);
    // How many messages the device link had at each block's end.
    std::vector<size_t> sentBy(blocks.size());
    std::thread audio([&] {
        mDevice->EnterAudioThread();
        for (size_t b = 0; b < blocks.size(); ++b) {
            for (const Event& e : blocks[b])
                mDevice->processMidiEvent(e.bytes.data(), e.bytes.size(), e.offset, true, kHostCable);
            mDevice->process(nullptr, nullptr, 0, true, false);
            sentBy[b] = mLink->midi.size();
        }
        mDevice->LeaveAudioThread();
    });
    audio.join();
    const std::vector<Bytes> sent = mLink->midi;
    const std::vector<long> offsets = mLink->offsets;
    seam.release(Point::kLocksReset);
    main.join();

    ASSERT_EQ(sent.size(), offsets.size());
    int noteOffs = 0;
    for (const Bytes& m : sent)
        noteOffs += m.size() == 3 && (m[0] & 0xF0) == 0x80 ? 1 : 0;
    EXPECT_EQ(kShortNotes + 1, noteOffs) << "every note-off reached the synthesizer's side";
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(longNoteOff, sent.back()) << "the long note ends";
    size_t index = 0;
    for (size_t b = 0; b < blocks.size(); ++b)
        for (const Event& e : blocks[b]) {
            ASSERT_LT(index, sentBy[b]) << "block " << b << ": its message went out in the block";
            const bool isPatch = e.bytes == patch;
            if (isPatch)
                EXPECT_TRUE(sent[index] == before || sent[index] == patch) << "a whole lock state";
            else
                ASSERT_EQ(e.bytes, sent[index]) << "message " << index << ", in order";
            ASSERT_EQ(e.offset, offsets[index]) << "message " << index << " at its offset";
            ++index;
        }
    EXPECT_EQ(index, sent.size());
    EXPECT_EQ(before, sent.front()) << "the restore's hold published the lock state at its entry";
}

// What the audio thread delivers while another thread is inside the gate
// (here a short visit, whose end drains nothing) waits for the next block:
// the block's start applies the host value and the clock tempo. (Host MIDI
// never waits: HostMidiDuringARestoreGoesOutInItsBlockAtItsTime.)
TEST_F(RestoreWhilePlayingTest, WhatFindsTheGateTakenIsDoneAtTheNextBlock)
{
    CParameter* tempo = mDevice->getParameter("Multi Parameters/Clock Tempo");
    ASSERT_NE(nullptr, tempo);
    tempo->setListIndex(0, 60, false);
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            InsideOnAnotherThread other(mDevice->modelGate());
            ASSERT_TRUE(other.entered());
            c.deliver();
            EXPECT_FALSE(c.done());
        }
        EXPECT_FALSE(c.done()) << "a visit's end leaves it";
        mDevice->process(nullptr, nullptr, 0, true, false);
        EXPECT_TRUE(c.done());
    }
}

// The audio thread is inside a host value for an instance another door
// writes on the main thread: the idle step (its sync progress), the part
// the panel shows as a wrapper chooses it, a setting the plug-in object
// makes from a text (the outputs its audio setup allows): the door's write
// waits and lands after the host value (before, the main thread wrote the
// status parameters, the panel part and the outputs outside the gate,
// meeting the audio thread's write, which then put its value back).
TEST_F(RestoreWhilePlayingTest, TheMainThreadsWritesWaitForTheHostValueInside)
{
    mDevice->idle(); // the restored state is taken: no decoding waits below
    CParameter* progress = mDevice->getParameter("TalvoControl/SyncProgress");
    ASSERT_NE(nullptr, progress);
    const int idleWrites = progress->getListIndex(0);
    const char* const output = "Multi Part Parameter/Output Select Control2";
    struct Case {
        const char* what;
        CParameterInstance* written;
        std::function<void()> write;
        int value; // the door's
    };
    const Case cases[] = {
        {"the idle step", progress->getInstance(0), [&] { mDevice->idle(); }, idleWrites},
        {"the panel part a wrapper chooses", mDevice->getParameterInstance("Multi Parameters/Panel Part", 0),
         [&] { mDevice->setPanelPart(3); }, 3},
        {"the outputs the plug-in object allows", mDevice->getParameterInstance(output, 0),
         [&] { mDevice->setSettingFromText(output, 0, "USB1 L+R"); }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(nullptr, c.written);
        mDevice->automation().assign(kSlot, c.written);
        GateSeam seam(mDevice->modelGate());
        seam.stopAt(Point::kHostValueInside);
        std::thread audio([&] { mDevice->setAutomationValue(kSlot, 1.0f); });
        seam.waitFor(Point::kHostValueInside);
        {
            CallOnThread main(seam, c.write);
            EXPECT_TRUE(seam.waitFor(Point::kHolderWaits, [&] { return main.done.load(); }))
                << "the write waits for the host value";
            EXPECT_FALSE(main.done);
            seam.release(Point::kHostValueInside);
            audio.join();
        }
        EXPECT_EQ(c.value, c.written->getListIndex()) << "the door's value, written after the host's";
    }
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

// A soft knob's value the host sets on the audio thread leaves its reaction
// for the idle step: it goes to the soft knob of the part the panel showed
// when the value came, also when the panel shows another part by the idle
// step (before, the part the idle step found took it).
TEST_F(RestoreWhilePlayingTest, ASoftKnobsReactionLeftForTheIdleStepGoesToThePartShownAtTheChange)
{
    mDevice->idle();
    CParameter* knobValue = mDevice->getParameter("Global Soft Knob Configuration/Value Softknob0");
    CParameter* knob = mDevice->getParameter("Softknobs/Softknob 1");
    ASSERT_TRUE(knobValue && knob);
    constexpr int kShown = 2;
    constexpr int kShownLater = 5;
    // The wrappers' way of showing a part.
    mDevice->setParameterValue("Multi Parameters/Panel Part", 0, kShown, true);
    const int later = knob->getValue(kShownLater);
    const float value = knobValue->getInstance(0)->valueToNormalized(later == 77 ? 78 : 77);
    mDevice->automation().assign(kSlot, knobValue->getInstance(0));
    mDevice->setAutomationValue(kSlot, value);
    mDevice->setParameterValue("Multi Parameters/Panel Part", 0, kShownLater, true);
    mDevice->idle();
    EXPECT_EQ(knob->getValue(kShown), knobValue->getListIndex(0)) << "the part shown at the change";
    EXPECT_EQ(knob->getValue(kShownLater), later) << "the part shown at the idle step";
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
