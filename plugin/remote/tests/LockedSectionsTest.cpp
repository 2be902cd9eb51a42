// The lock state published for the audio thread's merges: its overlay writes
// what the locked sections write into either dump form, and a reader meets
// whole states while the builder publishes new ones.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/remote/LockedSections.h"

#include <atomic>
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
    }
    void set(const char* path, int value) { mDevice->getParameter(path)->setValue(kPart, value, false); }
    void publish() { mSections.publish(mDevice->definitions().getSections(), mShort, mLong, CRemoteDevice::kParts); }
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

} // namespace
