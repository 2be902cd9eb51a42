// The controller filter: which messages it takes, the per-tick thinning, the
// packet forms, the resend of a refused buffer, and the hand-over between
// the thread that takes and the thread that emits.
#include "plugin/remote/ControllerFilter.h"

#include "device/sysex/SysExHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct RecordingWriter : CControllerFilter::Writer {
    bool writePackets(unsigned char* bytes, unsigned long count) override
    {
        writes.emplace_back(bytes, bytes + count);
        return accept;
    }
    std::vector<Bytes> writes;
    bool accept = true;
};

Bytes Parameter(unsigned char page, unsigned char channel, unsigned char number, unsigned char value,
                unsigned char deviceId = 0x00)
{
    const unsigned char* h = talvo::sysex::kHeader;
    return {h[0], h[1], h[2], h[3], h[4], deviceId, page, channel, number, value, talvo::sysex::kEnd};
}

class ControllerFilterTest : public ::testing::Test {
protected:
    CControllerFilter::Result take(const Bytes& message) { return mFilter->take(message.data(), message.size(), 2); }
    Bytes emit(uint64_t tick, long maximum = 1000)
    {
        const size_t before = mWriter.writes.size();
        mFilter->emit(maximum, tick, mWriter);
        return mWriter.writes.size() > before ? mWriter.writes.back() : Bytes {};
    }

    std::unique_ptr<CControllerFilter> mFilter = std::make_unique<CControllerFilter>();
    RecordingWriter mWriter;
};

TEST_F(ControllerFilterTest, TakesParameterMessagesControllersAndPolyPressureOnly)
{
    using R = CControllerFilter::Result;
    struct Case {
        const char* what;
        Bytes message;
        R expected;
    };
    const Case cases[] = {
        {"parameter page 0", Parameter(0x6E, 1, 5, 9), R::kTaken},
        {"parameter page 4", Parameter(0x72, 1, 5, 9), R::kTaken},
        {"page byte beyond the pages", Parameter(0x73, 1, 5, 9), R::kSendNow},
        {"another maker's SysEx", {0xF0, 0x00, 0x20, 0x33, 0x01, 0x00, 0x6E, 1, 5, 9, 0xF7}, R::kSendNow},
        {"control change 7", {0xB3, 7, 100}, R::kTaken},
        {"control change 121 (reset controllers)", {0xB0, 121, 0}, R::kTaken},
        {"control change 122", {0xB0, 122, 0}, R::kTaken},
        {"all sound off", {0xB0, 120, 0}, R::kSendNow},
        {"all notes off", {0xB0, 123, 0}, R::kSendNow},
        {"poly on", {0xB0, 127, 0}, R::kSendNow},
        {"poly pressure", {0xA2, 60, 30}, R::kTaken},
        {"note on", {0x90, 60, 100}, R::kSendNow},
        {"program change", {0xC0, 5}, R::kSendNow},
        {"pitch bend", {0xE0, 0, 64}, R::kSendNow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, take(c.message)) << c.what;
}

TEST_F(ControllerFilterTest, SysExOnTheControllerPageAndTheControlChangeShareOneSlot)
{
    take(Parameter(0x70, 3, 40, 10));
    take({0xB3, 40, 77});
    EXPECT_EQ((Bytes {0x2B, 0xB3, 40, 77}), emit(100));
    EXPECT_EQ(77, mFilter->lastValue(2, 3, 40));
}

TEST_F(ControllerFilterTest, PacketFormsOfEachPage)
{
    struct Case {
        Bytes message;
        Bytes packets;
    };
    const Case cases[] = {
        {{0xB5, 1, 64}, {0x2B, 0xB5, 1, 64}},
        {{0xA5, 60, 12}, {0x2A, 0xA5, 60, 12}},
        // Any device ID in; 0x10 out.
        {Parameter(0x6E, 4, 9, 33, 0x7F),
         {0x24, 0xF0, 0x00, 0x21, 0x24, 0x5A, 0x01, 0x10, 0x24, 0x6E, 4, 9, 0x26, 33, 0xF7, 0x00}},
        {Parameter(0x72, 15, 127, 1), {0x24, 0xF0, 0x00, 0x21, 0x24, 0x5A, 0x01, 0x10, 0x24, 0x72, 15, 127, 0x26, 1, 0xF7, 0x00}},
    };
    uint64_t tick = 10;
    for (const Case& c : cases) {
        auto filter = std::make_unique<CControllerFilter>();
        RecordingWriter writer;
        filter->take(c.message.data(), c.message.size(), 2);
        filter->emit(1000, ++tick, writer);
        ASSERT_EQ(1u, writer.writes.size());
        EXPECT_EQ(c.packets, writer.writes[0]);
    }
}

TEST_F(ControllerFilterTest, AMovingControllerGoesOutOncePerTickWithItsNewestValueThenLeavesTheList)
{
    take({0xB0, 74, 1});
    EXPECT_EQ((Bytes {0x2B, 0xB0, 74, 1}), emit(50)) << "the first change goes at once";
    take({0xB0, 74, 2});
    take({0xB0, 74, 3});
    EXPECT_TRUE(emit(50).empty()) << "not twice in one tick";
    take({0xB0, 74, 4});
    EXPECT_EQ((Bytes {0x2B, 0xB0, 74, 4}), emit(51)) << "the newest value next tick";
    EXPECT_TRUE(emit(51).empty());
    EXPECT_FALSE(mFilter->empty());
    EXPECT_TRUE(emit(52).empty()) << "a quiet tick";
    EXPECT_TRUE(mFilter->empty()) << "the slot left the list";
    take({0xB0, 74, 9});
    EXPECT_EQ((Bytes {0x2B, 0xB0, 74, 9}), emit(52)) << "back on the list: sent at once";
}

// The close's release: every held value in one walk, whatever its tick; a
// value a message past the filter outdated stays unsent; then nothing.
TEST_F(ControllerFilterTest, TheReleaseSendsEveryHeldValueWhateverItsTick)
{
    take({0xB0, 74, 1});
    EXPECT_FALSE(emit(50).empty());
    take({0xB0, 74, 4}); // waits for tick 51
    take({0xB1, 7, 5});  // a first change
    take({0xB2, 7, 6});
    const Bytes passed {0xB2, 7, 60};
    mFilter->passedBy(passed.data(), passed.size());
    const size_t before = mWriter.writes.size();
    EXPECT_EQ(8, mFilter->release(1000, 50, mWriter));
    ASSERT_EQ(before + 1, mWriter.writes.size());
    EXPECT_EQ((Bytes {0x2B, 0xB0, 74, 4, 0x2B, 0xB1, 7, 5}), mWriter.writes.back());
    EXPECT_EQ(0, mFilter->release(1000, 50, mWriter)) << "nothing held";
    EXPECT_EQ(before + 1, mWriter.writes.size());
}

// The flush's mark: the slots that hold a value taken up to it and not yet
// gone out. A newer value of such a slot goes out for it (the slot counts
// until it does, also when the newer value came before any walk, while the
// slot waited in the hand-over); values taken after the mark do not count;
// a value sent past the filter or a patch of its part outdates it.
TEST_F(ControllerFilterTest, TheMarkCountsTheSlotsHoldingAValueTakenUpToIt)
{
    const auto release = [&](bool accept) {
        mWriter.accept = accept;
        mFilter->release(1000, 50, mWriter);
    };
    take({0xB0, 7, 1});
    const uint32_t first = mFilter->mark();
    take({0xB0, 8, 1}); // after the mark
    release(false);
    EXPECT_EQ(1, mFilter->heldUpTo(first)) << "controller 7 only";
    take({0xB0, 7, 2}); // newer, after the mark: goes out for the first
    release(false);
    EXPECT_EQ(1, mFilter->heldUpTo(first));
    release(true);
    EXPECT_EQ(0, mFilter->heldUpTo(first));
    EXPECT_EQ((Bytes {0x2B, 0xB0, 7, 2, 0x2B, 0xB0, 8, 1}), mWriter.writes.back());

    take({0xB0, 9, 1});
    const uint32_t second = mFilter->mark();
    take({0xB0, 9, 2}); // replaces it in the hand-over before any walk
    take(Parameter(0x6E, 3, 40, 5));
    const uint32_t third = mFilter->mark();
    release(false);
    EXPECT_EQ(1, mFilter->heldUpTo(second)) << "controller 9, for its first value";
    EXPECT_EQ(2, mFilter->heldUpTo(third));
    const Bytes passed {0xB0, 9, 60};
    mFilter->passedBy(passed.data(), passed.size());
    mFilter->dropChannel(3);
    release(false);
    EXPECT_EQ(0, mFilter->heldUpTo(third)) << "outdated by the message past the filter and the patch";
}

TEST_F(ControllerFilterTest, ARefusedBufferIsHandedAgainBeforeAnythingNew)
{
    take({0xB0, 1, 10});
    take({0xB1, 1, 11});
    mWriter.accept = false;
    const Bytes refused = emit(5);
    ASSERT_EQ(8u, refused.size());
    take({0xB2, 1, 12});
    mWriter.accept = true;
    EXPECT_EQ(refused, emit(5));
    EXPECT_EQ((Bytes {0x2B, 0xB2, 1, 12}), emit(5));
}

// A walk the writer refused, then, before the next walk, a newer value of
// controller 74 sent past the filter (or a patch of the part): the refused
// 74 is not handed again, since it would arrive after the newer value and
// the synthesizer would end on it; the buffer's other values go out, alone
// and in their order (before, the refused bytes went out as they were). A
// newer value taken meanwhile takes the refused one's place.
TEST_F(ControllerFilterTest, ARefusedBufferSendsNoValueOlderThanOneSentPastTheFilter)
{
    struct Case {
        const char* what;
        void (*between)(CControllerFilter&);
        Bytes resent;
    };
    const Case cases[] = {
        {"the control change sent past",
         [](CControllerFilter& f) {
             const Bytes past {0xB0, 74, 100};
             f.passedBy(past.data(), past.size());
         },
         {0x2B, 0xB0, 73, 5, 0x2B, 0xB0, 75, 20}},
        {"the controller page's parameter message sent past",
         [](CControllerFilter& f) {
             const Bytes past = Parameter(0x70, 0, 74, 100);
             f.passedBy(past.data(), past.size());
         },
         {0x2B, 0xB0, 73, 5, 0x2B, 0xB0, 75, 20}},
        {"a patch of the part", [](CControllerFilter& f) { f.dropChannel(0); }, {}},
        {"a newer value taken",
         [](CControllerFilter& f) {
             const Bytes newer {0xB0, 74, 60};
             f.take(newer.data(), newer.size(), 2);
         },
         {0x2B, 0xB0, 73, 5, 0x2B, 0xB0, 74, 60, 0x2B, 0xB0, 75, 20}},
    };
    const Bytes older74 {0x2B, 0xB0, 74, 10};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto filter = std::make_unique<CControllerFilter>();
        RecordingWriter writer;
        for (const Bytes& m : {Bytes {0xB0, 73, 5}, Bytes {0xB0, 74, 10}, Bytes {0xB0, 75, 20}})
            filter->take(m.data(), m.size(), 2);
        writer.accept = false;
        filter->emit(1000, 5, writer);
        ASSERT_EQ(1u, writer.writes.size());
        c.between(*filter);
        writer.accept = true;
        writer.writes.clear();
        for (uint64_t tick = 5; tick < 12; ++tick)
            filter->emit(1000, tick, writer);
        EXPECT_EQ(c.resent, writer.writes.empty() ? Bytes {} : writer.writes[0]);
        for (const Bytes& w : writer.writes)
            EXPECT_EQ(w.end(), std::search(w.begin(), w.end(), older74.begin(), older74.end()))
                << "controller 74 at 10 went out";
        EXPECT_TRUE(filter->empty());
    }
}

TEST_F(ControllerFilterTest, AWalkStaysWithinItsLimitAndSendsTheRestLater)
{
    take(Parameter(0x6E, 0, 1, 1)); // 16 bytes
    take({0xB0, 2, 2});             // 4 bytes
    EXPECT_EQ((Bytes {0x2B, 0xB0, 2, 2}), emit(7, 12)) << "the SysEx does not fit; the next slot does";
    EXPECT_EQ(16u, emit(7, 16).size());
}

// A patch of the part sets its pages A to C, the performance controllers
// excepted: those of its values waiting in the filter are dropped (sent
// after the patch they would put older values back). Pages D and E and
// polyphonic pressure are no part of a patch: their waiting values go out
// (before, a patch dropped them too, and the synthesizer never got them).
TEST_F(ControllerFilterTest, APatchOfThePartDropsThePendingValuesItSets)
{
    struct Case {
        Bytes message;
        bool kept;
    };
    const Case cases[] = {
        {{0xB2, 1, 5}, true},    {{0xB2, 11, 5}, true},  {{0xB2, 64, 5}, true},
        {{0xB2, 5, 5}, false},   {{0xB2, 40, 5}, false}, {Parameter(0x6E, 2, 1, 5), false},
        {Parameter(0x6F, 2, 40, 5), false},              {Parameter(0x70, 2, 20, 5), false},
        {Parameter(0x71, 2, 41, 5), true},               {Parameter(0x72, 2, 16, 5), true},
        {{0xA2, 60, 5}, true},
        {{0xB3, 40, 5}, true}, // another part
    };
    for (const Case& c : cases) {
        auto filter = std::make_unique<CControllerFilter>();
        RecordingWriter writer;
        filter->take(c.message.data(), c.message.size(), 2);
        filter->dropChannel(2);
        filter->emit(1000, 3, writer);
        EXPECT_EQ(c.kept, !writer.writes.empty()) << int(c.message[0]) << " " << int(c.message[1]);
    }
}

// A message of a slot sent to the synthesizer past the filter (another
// thread's: a host value the gate's holder applied on the main thread, an
// edit) after the slot's older value was taken: the older value is not sent
// after it, and a value taken after it is (before, the older value went out
// on the slot's next tick and the synthesizer ended on it). The parameter
// SysEx of the controller page shares the control change's slot; other
// slots and messages the filter does not take change nothing.
TEST_F(ControllerFilterTest, AValueSentPastTheFilterOutdatesTheSlotsWaitingValue)
{
    struct Case {
        const char* what;
        Bytes past;
        bool waitingSent;
    };
    const Case cases[] = {
        {"the control change", {0xB0, 74, 3}, false},
        {"the controller page's parameter message", Parameter(0x70, 0, 74, 3), false},
        {"another controller", {0xB0, 75, 3}, true},
        {"another channel", {0xB1, 74, 3}, true},
        {"a note", {0x90, 74, 3}, true},
    };
    uint64_t tick = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tick += 10;
        take({0xB0, 74, 1});
        EXPECT_EQ((Bytes {0x2B, 0xB0, 74, 1}), emit(tick));
        take({0xB0, 74, 2});
        mFilter->passedBy(c.past.data(), c.past.size());
        EXPECT_EQ(c.waitingSent ? (Bytes {0x2B, 0xB0, 74, 2}) : Bytes {}, emit(tick + 1));
        take({0xB0, 74, 4});
        EXPECT_EQ((Bytes {0x2B, 0xB0, 74, 4}), emit(tick + 2)) << "a value taken after it goes out";
        emit(tick + 3);
        emit(tick + 4);
        EXPECT_TRUE(mFilter->empty());
    }
}

// A patch of the part and a new value may both fall between the emitting
// side filing the drops and taking the offered values. The value offered
// after the patch is sent on the next tick even when its slot went out in
// this one; a value offered before the patch is not.
TEST_F(ControllerFilterTest, AValueTakenAfterAPatchInTheMidstOfAWalkIsKept)
{
    struct Case {
        const char* what;
        Bytes first;
        Bytes newer;
        bool dropFirst;
        Bytes sentNextTick;
    };
    const Case cases[] = {
        {"patch, then a new controller value", {0xB2, 40, 1}, {0xB2, 40, 9}, true, {0x2B, 0xB2, 40, 9}},
        {"patch, then a new parameter value", Parameter(0x6E, 2, 7, 1), Parameter(0x6E, 2, 7, 9), true,
         {0x24, 0xF0, 0x00, 0x21, 0x24, 0x5A, 0x01, 0x10, 0x24, 0x6E, 2, 7, 0x26, 9, 0xF7, 0x00}},
        {"a new controller value, then the patch", {0xB2, 40, 1}, {0xB2, 40, 9}, false, {}},
    };
    struct Between {
        CControllerFilter* filter;
        const Case* c;
    };
    for (const Case& c : cases) {
        auto filter = std::make_unique<CControllerFilter>();
        RecordingWriter writer;
        filter->take(c.first.data(), c.first.size(), 2);
        filter->emit(1000, 5, writer);
        ASSERT_EQ(1u, writer.writes.size()) << c.what << ": the first value goes at once";

        Between between {filter.get(), &c};
        filter->setEmitSeam(
            [](void* context) {
                const auto& b = *static_cast<Between*>(context);
                if (b.c->dropFirst)
                    b.filter->dropChannel(2);
                b.filter->take(b.c->newer.data(), b.c->newer.size(), 2);
                if (!b.c->dropFirst)
                    b.filter->dropChannel(2);
                b.filter->setEmitSeam(nullptr, nullptr);
            },
            &between);
        filter->emit(1000, 5, writer);
        EXPECT_EQ(1u, writer.writes.size()) << c.what << ": not twice in one tick";

        filter->emit(1000, 6, writer);
        const Bytes sent = writer.writes.size() > 1 ? writer.writes.back() : Bytes {};
        EXPECT_EQ(c.sentNextTick, sent) << c.what;
    }
}

// The host's audio thread takes while the device link's MIDI service emits
// on another thread and passing patches drop a channel from a third: no
// value is lost, the newest value of every slot goes out last. (Sharing the
// pending list between the threads without exclusion corrupts it here; the
// ThreadSanitizer build reports any access the hand-over does not order.)
TEST(ControllerFilterThreads, TakeEmitAndDropOnThreeThreadsSendEveryNewestValue)
{
    constexpr int kMessages = 200000;
    constexpr int kNumbers = 100;
    constexpr int kDroppedChannel = 15;
    struct NewestSent : CControllerFilter::Writer {
        NewestSent() { std::fill(&newest[0][0], &newest[0][0] + 16 * 128, -1); }
        bool writePackets(unsigned char* bytes, unsigned long count) override
        {
            for (unsigned long at = 0; at + 4 <= count; at += 4)
                if (bytes[at] == 0x2B)
                    newest[bytes[at + 1] & 0x0F][bytes[at + 2]] = bytes[at + 3];
            return true;
        }
        int newest[16][128];
    } sent;
    auto filter = std::make_unique<CControllerFilter>();
    int taken[16][128];
    std::fill(&taken[0][0], &taken[0][0] + 16 * 128, -1);
    std::atomic<bool> done {false};

    std::thread audio([&] {
        for (int n = 0; n < kMessages; ++n) {
            const int channel = n % 16;
            const int number = (n / 16) % kNumbers;
            const int value = (n / (16 * kNumbers)) % 128;
            const unsigned char change[] = {static_cast<unsigned char>(0xB0 | channel),
                                            static_cast<unsigned char>(number), static_cast<unsigned char>(value)};
            filter->take(change, sizeof change, 2);
            taken[channel][number] = value;
        }
        done = true;
    });
    std::thread patches([&] {
        while (!done)
            filter->dropChannel(kDroppedChannel);
    });
    uint64_t tick = 1;
    while (!done)
        filter->emit(CControllerFilter::kPacketBufferBytes, tick++, sent);
    audio.join();
    patches.join();
    for (int walk = 0; walk < 100000 && !filter->empty(); ++walk)
        filter->emit(CControllerFilter::kPacketBufferBytes, tick++, sent);

    EXPECT_TRUE(filter->empty());
    for (int channel = 0; channel < 16; ++channel) {
        if (channel == kDroppedChannel)
            continue;
        for (int number = 0; number < kNumbers; ++number)
            ASSERT_EQ(sent.newest[channel][number], taken[channel][number]) << channel << "/" << number;
    }
}

} // namespace
