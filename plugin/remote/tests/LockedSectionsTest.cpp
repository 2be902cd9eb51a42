// The lock state published for the audio thread's merges: its overlay writes
// what the locked sections write into either dump form, a reader meets
// whole states while the builder publishes new ones, and a patch merged
// while another thread is inside the model's gate carries the locks as the
// model has them.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/model/Condition.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/remote/LockedSections.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class LockedSectionsTest : public RemoteDeviceTest {
protected:
    static constexpr int kPart = 3;

    LockedSectionsTest()
    {
        mDevice = make(kZnRow);
        mDevice->init();
        mShort = mDevice->definitions().findMidiMessage("TalvoC_Singledump");
        mLong = mDevice->definitions().findMidiMessage("TalvoZN_Singledump");
        mSections.prepare(mDevice->definitions().getSections(), mShort, mLong, CRemoteDevice::kParts);
    }
    void set(const char* path, int value) { mDevice->getParameter(path)->setValue(kPart, value, false); }
    void publish() { mSections.publish(true); }
    // A dump of the form whose bytes all differ from what a section writes.
    static Bytes Dump(unsigned long length, unsigned char fill) { return Bytes(length, fill); }

    std::unique_ptr<CRemoteDevice> mDevice;
    CMidiMessage* mShort = nullptr;
    CMidiMessage* mLong = nullptr;
    CLockedSections mSections;
};

// For each dump form and each set of locked sections, the overlay gives the
// dump the sections give when they write into it themselves (whole bytes
// and bit fields alike), whatever the dump held before.
TEST_F(LockedSectionsTest, TheOverlayWritesWhatTheLockedSectionsWrite)
{
    ASSERT_TRUE(mShort && mLong);
    set("Osc 1/Shape", 55);
    set("Osc 1/Pulsewidth", 99);
    set("Filter 1/Cutoff", 77);
    set("Amp Envelope/Release", 3);
    const char* const locks[] = {"Locks/Osc Lock", "Locks/Filter Lock", "Locks/Envelope Lock"};
    for (int combination = 0; combination < 8; ++combination) {
        for (int n = 0; n < 3; ++n)
            set(locks[n], (combination >> n) & 1);
        publish();
        for (CMidiMessage* message : {mShort, mLong}) {
            const unsigned long length = message == mShort ? unsigned(kShortDumpLength) : unsigned(kLongDumpLength);
            for (const unsigned char fill : {0x00, 0x5A, 0x7F}) {
                SCOPED_TRACE(testing::Message() << "locks " << combination << ", " << length << " bytes, fill " << int(fill));
                Bytes expected = Dump(length, fill);
                for (CSectionParameter* section : mDevice->definitions().getSections())
                    if (section->isActive(kPart))
                        section->writeChildrenInto(kPart, expected.data(), message);
                Bytes laid = Dump(length, fill);
                EXPECT_EQ(combination != 0, mSections.overlay(kPart, laid.data(), length));
                EXPECT_EQ(expected, laid);
                if (combination != 0) {
                    EXPECT_NE(Dump(length, fill), laid) << "the sections wrote something";
                }
            }
        }
    }
    Bytes other = Dump(kLongDumpLength, 0);
    EXPECT_FALSE(mSections.overlay(kPart + 1, other.data(), other.size())) << "another part locks nothing";
    Bytes odd(100, 0);
    EXPECT_FALSE(mSections.overlay(kPart, odd.data(), odd.size())) << "no single dump";
}

// A locked child's byte may read its parameter of another part (a template
// byte with a part of its own): a change there changes the lock state
// (before, the state was rebuilt only when the children's own values
// changed, and kept the old byte).
TEST_F(LockedSectionsTest, AChangeOfWhatALockedByteReadsIsPublished)
{
    constexpr int kOtherPart = 0;
    constexpr int kUnusedByte = 400;
    CParameter* cutoff = mDevice->getParameter("Filter 1/Cutoff");
    ASSERT_TRUE(mLong->addParameterByte(kUnusedByte, cutoff, kOtherPart, 127, 0));
    set("Locks/Filter Lock", 1);
    cutoff->setValue(kOtherPart, 30, false);
    publish();
    cutoff->setValue(kOtherPart, 40, false);
    publish();
    Bytes laid = Dump(kLongDumpLength, 0);
    ASSERT_TRUE(mSections.overlay(kPart, laid.data(), laid.size()));
    EXPECT_EQ(40, laid[kUnusedByte]);
}

// The builder publishes two lock states in turn while another thread lays
// the published one over a dump: every result is one whole state, never a
// mix of two (ThreadSanitizer checks the pins that keep the builder off the
// state a reader reads).
TEST_F(LockedSectionsTest, AReaderMeetsWholeStatesWhileTheBuilderPublishes)
{
    constexpr int kRounds = 3000;
    set("Locks/Osc Lock", 1);
    set("Locks/Filter Lock", 1);
    auto state = [&](int value) {
        set("Osc 1/Shape", value);
        set("Osc 1/Pulsewidth", value + 1);
        set("Filter 1/Cutoff", value + 2);
        publish();
    };
    auto laid = [&] {
        Bytes dump = Dump(kLongDumpLength, 0);
        mSections.overlay(kPart, dump.data(), dump.size());
        return dump;
    };
    state(20);
    const Bytes first = laid();
    state(40);
    const Bytes second = laid();
    ASSERT_NE(first, second);

    std::atomic<bool> done {false};
    std::thread builder([&] {
        for (int n = 0; n < kRounds; ++n)
            state(n % 2 ? 40 : 20);
        done = true;
    });
    int mixed = 0;
    int reads = 0;
    while (!done || reads < kRounds) {
        const Bytes dump = laid();
        mixed += dump != first && dump != second ? 1 : 0;
        ++reads;
    }
    builder.join();
    EXPECT_EQ(0, mixed) << "of " << reads << " reads";
}

// A patch for the edit buffer of a part whose locks and locked values a
// host changed, sent while another thread is inside the model's gate.
class PatchWhileAnotherThreadIsInside : public RemoteDeviceTest {
protected:
    static constexpr int kPart = 3;
    static constexpr int kChangeSlot = 0;
    static constexpr int kOtherSlot = 1;
    // Byte 58 holds Osc 1/Sync (bit 0) and Osc 1/Keyfollow (bits 1-2).
    static constexpr int kKeyfollowByte = 58;

    PatchWhileAnotherThreadIsInside()
    {
        mDevice = make(kZnRow);
        mDevice->setUseParameterMapping(true);
        mDevice->init();
        // A locked child whose enabled state decides what it writes: a bit
        // field sharing its byte, shown while the oscillator's volume is
        // high (the shipped sections' children own their bytes).
        auto* filterLock = static_cast<CSectionParameter*>(parameter("Locks/Filter Lock"));
        filterLock->addChild(parameter("Osc 1/Keyfollow"));
        auto* shown = new CCondition();
        shown->init("Keyfollow Shown", false, false);
        shown->addTest(parameter("Osc 1/Volume"), CConditionInstance::kInside, 64, 127);
        shown->addListener(parameter("Osc 1/Keyfollow"));
        mDevice->definitions().addCondition(shown);
        mDevice->automation().assign(kOtherSlot, mDevice->getParameterInstance("Common/Patch Volume", 0));
        mPatch = EditBufferDump(kPart, 0x10);
        mPatch[kKeyfollowByte] = 0;
    }
    CParameter* parameter(const char* path)
    {
        CParameter* found = mDevice->getParameter(path);
        EXPECT_NE(nullptr, found) << path;
        return found;
    }
    CParameterInstance* instance(const char* path) { return parameter(path)->getInstance(kPart); }
    // What the device link is given for the patch.
    Bytes send()
    {
        mDevice->processMidiEvent(mPatch.data(), mPatch.size(), 0, true, 2);
        EXPECT_FALSE(mLink->midi.empty());
        return mLink->midi.empty() ? Bytes() : mLink->midi.back();
    }

    std::unique_ptr<CRemoteDevice> mDevice;
    Bytes mPatch;
};

// Each change the lock state depends on (a lock set or cleared, a locked
// value, a locked child's enabled state), made by a host value (a visit of
// the gate) or inside a hold, then a patch sent while another thread is
// stopped inside the gate (a host value on the audio thread or on the main
// thread, a host read): the patch carries exactly the bytes it gets with
// the gate free (before, a visit's change published nothing, and the patch
// met the lock state of the last hold: the cutoff before the host's, the
// locks before the host set or cleared one).
TEST_F(PatchWhileAnotherThreadIsInside, CarriesTheLocksAsTheModelHasThem)
{
    using Point = CModelGate::Point;
    struct Change {
        const char* what;
        const char* path;  // the instance the host's slot holds
        float value;        // the host's value for it
        int filterLock;     // before the change
    };
    const Change changes[] = {
        {"a lock set", "Locks/Filter Lock", 1.0f, 0},
        {"a lock cleared", "Locks/Filter Lock", 0.0f, 1},
        {"a locked value", "Filter 1/Cutoff", 20.0f / 127.0f, 1},
        {"a locked child's enabled state", "Osc 1/Volume", 100.0f / 127.0f, 1},
    };
    struct Inside {
        const char* what;
        Point point;
        bool audioThread;  // the stopped thread is the audio thread (else the patch's)
        std::function<void(CRemoteDevice&)> call;
    };
    const Inside insides[] = {
        {"a host value on the audio thread", Point::kHostValueInside, true,
         [](CRemoteDevice& device) { device.setAutomationValue(kOtherSlot, 0.25f); }},
        {"a host value on the main thread", Point::kHostValueInside, false,
         [](CRemoteDevice& device) { device.setAutomationValue(kOtherSlot, 0.75f); }},
        {"a host read", Point::kHostReadInside, false,
         [](CRemoteDevice& device) { (void)device.getAutomationValue(kOtherSlot); }},
    };
    for (const Change& change : changes)
        for (const bool inHold : {false, true})
            for (const Inside& inside : insides) {
                SCOPED_TRACE(testing::Message() << change.what << (inHold ? " in a hold" : " in a visit") << ", "
                                                << inside.what);
                {
                    CModelGate::Hold hold(mDevice->modelGate());
                    const CModelGate::Change edit(mDevice->modelGate()); // as an edit sets them
                    instance("Locks/Filter Lock")->setValue(change.filterLock, false);
                    instance("Filter 1/Cutoff")->setValue(77, false);
                    instance("Osc 1/Keyfollow")->setValue(2, false);
                    instance("Osc 1/Volume")->setValue(0, false);
                    instance("Osc 1/Keyfollow")->setEnabled(false);
                    mDevice->automation().assign(kChangeSlot, instance(change.path));
                }
                const Bytes before = send();
                if (inHold) {
                    CModelGate::Hold hold(mDevice->modelGate());
                    mDevice->setAutomationValue(kChangeSlot, change.value);
                } else {
                    mDevice->setAutomationValue(kChangeSlot, change.value);
                }

                Bytes sentInside;
                {
                    GateSeam seam(mDevice->modelGate());
                    seam.stopAt(inside.point);
                    std::thread other([&] {
                        if (inside.audioThread)
                            mDevice->EnterAudioThread();
                        inside.call(*mDevice);
                    });
                    seam.waitFor(inside.point);
                    if (!inside.audioThread)
                        mDevice->EnterAudioThread();
                    sentInside = send();
                    seam.release(inside.point);
                    other.join();
                }
                mDevice->LeaveAudioThread();
                const Bytes sentFree = send();
                EXPECT_NE(before, sentFree) << "the change shows in the patch";
                EXPECT_EQ(sentFree, sentInside);
            }
}

} // namespace
