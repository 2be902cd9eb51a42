/*
 * Drives the frame pattern observer with packet lengths and checks how it builds its nominal
 * cycle, repairs lengths outside its window, and gains or loses lock. Input arrives as single
 * frames, whole milliseconds, feedback records or a frame list, and moves a read cursor through
 * the observed cycle; the output side walks that cycle with a cursor of its own. Lock comes when
 * the read cursor returns to the mark set at the start or by the last bad frame, so the order and
 * number of calls in a test matter.
 */
#include "drivers/kernel/streaming/FramePatternObserver.h"

#include "drivers/common/DeviceIdentities.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

using platform::log::Capture;

const VIDPID kAnyDevice(0x1234, 0x0001, 0x0100, nullptr);
const VIDPID kExactClockDevice(kMorvexVendorID, kSelvornProductID, 0x0100, nullptr);

// Uses 3-byte samples and 2 channels in both directions, so a frame is 6 bytes. A new observer
// starts unlocked with an unmodified pattern.
std::unique_ptr<QvFramePatternObserver> Observer(int rate, bool usb2, const VIDPID& device = kAnyDevice)
{
    auto o = std::make_unique<QvFramePatternObserver>();
    o->init(rate, 3, 2, 3, 2, usb2, device);
    return o;
}

std::vector<uint32_t> Cycle(const uint32_t* pattern, uint32_t length)
{
    return std::vector<uint32_t>(pattern, pattern + length);
}

struct PatternRow {
    int rate;
    bool usb2;
    uint32_t expected; // mExpected
    // Frames in one full cycle, which spans 16 milliseconds at either speed. At 44100 Hz that is
    // 705.6, held as 706: 16 * 44 + 2 at full speed, or 128 * 5 + 64 + 2 at high speed.
    uint32_t cycleSum;
    // Gives the nominal length at position i of the cycle.
    uint32_t (*entry)(uint32_t i);
};

const PatternRow kPatterns[] = {
    {44100, false, 44, 706, [](uint32_t i) { return i % 10 == 0 ? 45u : 44u; }},
    {44100, true, 5, 706, [](uint32_t i) { return 5u + (i % 2) + (i % 80 == 0); }},
    {48000, false, 48, 768, [](uint32_t) { return 48u; }},
    {48000, true, 6, 768, [](uint32_t) { return 6u; }},
    {88200, false, 88, 1412, [](uint32_t i) { return i % 5 == 0 ? 89u : 88u; }},
    {88200, true, 11, 1412, [](uint32_t i) { return i % 40 == 0 ? 12u : 11u; }},
    {176400, false, 176, 2823, [](uint32_t i) { return 176u + (i % 5 == 0) + (i % 5 == 2); }},
    {176400, true, 22, 2823, [](uint32_t i) { return i % 20 == 0 ? 23u : 22u; }},
    {192000, true, 24, 3072, [](uint32_t) { return 24u; }},
    // No pattern of its own: the spread of the total.
    {22050, true, 2, 352, [](uint32_t i) { return i % 4 == 0 ? 2u : 3u; }},
    {22050, false, 22, 352, [](uint32_t) { return 22u; }},
};

TEST(FramePattern, NominalPatternPerRate)
{
    for (const PatternRow& row : kPatterns) {
        SCOPED_TRACE(::testing::Message() << row.rate << (row.usb2 ? " high speed" : " full speed"));
        auto o = Observer(row.rate, row.usb2);
        // High speed has 8 microframes per millisecond, so the same 16 milliseconds take 128
        // entries instead of 16.
        ASSERT_EQ(o->mPatternLength, row.usb2 ? 128u : 16u);
        EXPECT_EQ(o->mExpected, row.expected);
        std::vector<uint32_t> want;
        for (uint32_t i = 0; i < o->mPatternLength; ++i)
            want.push_back(row.entry(i));
        EXPECT_EQ(Cycle(o->mNominal, o->mPatternLength), want);
        // Before any input, the observed cycle is a copy of the nominal one, so the output side
        // has usable lengths from the start.
        EXPECT_EQ(Cycle(o->mObserved, o->mPatternLength), want);
        EXPECT_EQ(std::accumulate(want.begin(), want.end(), 0u), row.cycleSum);
        EXPECT_EQ(o->mMinFrame, row.expected - o->mMaxDelta);
        EXPECT_EQ(o->mMaxFrame, row.expected + o->mMaxDelta);
    }
}

TEST(FramePattern, FullSpeed44100CycleAsListed)
{
    QvFramePatternObserver o; // built with 44100 Hz at full speed
    const std::vector<uint32_t> cycle = {45, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45, 44, 44, 44, 44, 44};
    EXPECT_EQ(Cycle(o.mNominal, 16), cycle);
    EXPECT_EQ(o.mOutBytesPerFrame, 4u);
    EXPECT_EQ(o.mInBytesPerFrame, 4u);
}

TEST(FramePattern, HighSpeedMillisecondSpreads)
{
    for (int rate : {44100, 48000, 96000}) {
        auto o = Observer(rate, true);
        for (uint32_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(::testing::Message() << rate << " spread " << k);
            const auto spread = Cycle(o->mFullFramePatterns[k], 8);
            // The five spreads cover a millisecond that is up to two frames short or long. At
            // 48000 Hz they total 46, 47, 48, 49 and 50.
            EXPECT_EQ(std::accumulate(spread.begin(), spread.end(), 0u), o->mPerMs + k - 2);
            for (uint32_t v : spread)
                EXPECT_LE(v > o->mExpected ? v - o->mExpected : o->mExpected - v, 1u);
        }
    }
    auto o = Observer(48000, true);
    EXPECT_EQ(Cycle(o->mFullFramePatterns[0], 8), (std::vector<uint32_t>{5, 6, 6, 6, 5, 6, 6, 6}));
}

TEST(FramePattern, FreshPatternLocksOnTheSixteenthFrame)
{
    QvFramePatternObserver o;
    Capture log;
    // Starts above zero so that the reset done on locking can be seen.
    uint32_t errors = 5;
    for (uint32_t frame = 1; frame <= 16; ++frame) {
        // Lengths inside the window come back unchanged; the lock appears once all 16 entries have
        // been passed and the cursor is back at entry 0.
        EXPECT_EQ(o.onRtsFrame(int(o.mNominal[frame - 1]), errors), int(o.mNominal[frame - 1]));
        EXPECT_EQ(o.mbLocked, frame == 16) << frame;
    }
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(log.Text(), "USB: FramePattern Locked - reset nErrorCounter\n");
}

TEST(FramePattern, OutOfRangeFramesAreRepairedCountedAndRelock)
{
    auto o = Observer(48000, false);
    Capture log;
    uint32_t errors = 0;
    // Unlocked: counted and repaired, no loss of sync reported.
    EXPECT_EQ(o->onRtsFrame(51, errors), 48);
    // Accepted although it differs from the nominal 48, and stored as received, so the output side
    // will later repeat it.
    EXPECT_EQ(o->onRtsFrame(50, errors), 50); // inside the window 46..50
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(log.Count("Lost Sync"), 0u);
    EXPECT_EQ(o->mObserved[1], 50u);
    // Locks one cycle after the bad frame (mark at entry 0).
    for (int i = 0; i < 14; ++i)
        o->onRtsFrame(48, errors);
    EXPECT_TRUE(o->mbLocked);
    EXPECT_EQ(errors, 0u);
    // Locked: a bad frame reports the loss and unlocks.
    log.Clear();
    // The repaired frame takes entry 0 and moves the mark there, so a whole cycle has to pass
    // again before the next lock.
    EXPECT_EQ(o->onRtsFrame(45, errors), 48);
    EXPECT_FALSE(o->mbLocked);
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(log.Text(), "USB: Lost Sync...Len/Expected/MaxDelta/Frame 45 48 2\n"
                          "Lost Sync...Len:45 Expected:48 MaxDelta:2\n");
    for (int i = 0; i < 14; ++i)
        o->onRtsFrame(48, errors);
    EXPECT_FALSE(o->mbLocked);
    o->onRtsFrame(48, errors); // 16 frames after the loss, the bad one included
    EXPECT_TRUE(o->mbLocked);
}

TEST(FramePattern, ZeroToleranceDevice)
{
    // The device with an exact clock gets no tolerance at 48000 and 96000 Hz: a length one off is
    // replaced by the nominal one. Another device keeps 49, and at 44100 Hz the exact device still
    // accepts 46, which is 44 + 2.
    struct Case {
        int rate;
        const VIDPID* device;
        int frame;
        int used;
    };
    const Case cases[] = {
        {48000, &kExactClockDevice, 49, 48},
        {48000, &kExactClockDevice, 47, 48},
        {96000, &kExactClockDevice, 97, 96},
        {48000, &kAnyDevice, 49, 49},
        {44100, &kExactClockDevice, 46, 46}, // tolerance 2 at other rates
    };
    for (const Case& c : cases) {
        auto o = Observer(c.rate, false, *c.device);
        uint32_t errors = 0;
        EXPECT_EQ(o->onRtsFrame(c.frame, errors), c.used) << c.rate << " " << c.frame;
    }
}

TEST(FramePattern, HighSpeedMillisecondCheck)
{
    auto o = Observer(48000, true);
    Capture log;
    uint32_t errors = 0;
    for (int frames : {46, 47, 48, 49, 50}) {
        // Read before the call, because the call advances the cursor by 8 entries.
        const uint32_t at = o->mReadIndex;
        EXPECT_EQ(o->onRtsFrameMicroFrames(frames, errors), frames);
        // The total for the millisecond is spread over 8 microframe entries, and their sum must
        // give back the received value.
        EXPECT_EQ(std::accumulate(o->mObserved + at, o->mObserved + at + 8, 0), frames);
    }
    EXPECT_EQ(errors, 0u);
    // One frame above the 46 to 50 range, so the nominal 48 is used and counted as an error.
    EXPECT_EQ(o->onRtsFrameMicroFrames(51, errors), 48);
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(log.Text(), "USB: FEEDBACK Fullframe out of range  51\n"
                          "FEEDBACK Fullframe out of range:51 ErrorCounter: 1\n ");
    // 16 milliseconds after the loss, the bad one included, the pattern locks.
    for (int ms = 0; ms < 14; ++ms)
        o->onRtsFrameMicroFrames(48, errors);
    EXPECT_FALSE(o->mbLocked);
    o->onRtsFrameMicroFrames(48, errors);
    EXPECT_TRUE(o->mbLocked);
    EXPECT_EQ(errors, 0u);
    EXPECT_NE(log.Text().find("USB: FEEDBACK FramePattern Locked\nFEEDBACK FramePattern Locked\n"), std::string::npos);
}

TEST(FramePattern, FeedbackPerFrameRepairsTheRecordAndReportsTheLock)
{
    auto o = Observer(44100, false);
    FeedbackStreamingStruct feedback{};
    // One record covers half of the 16-entry cycle, so two calls bring the cursor back to entry 0.
    // The repair in the first call sets the mark at entry 3, which is why lock needs three entries
    // more.
    feedback.count = 8;
    for (uint32_t i = 0; i < 8; ++i)
        feedback.lengths[i] = 44;
    feedback.lengths[3] = 40; // out of range: nominal entry 3 (44)
    EXPECT_FALSE(o->isocFeedbackReadComplete(feedback));
    // The repair is written into the caller's record. The second call reuses that record and thus
    // sees no bad length.
    EXPECT_EQ(feedback.lengths[3], 44u);
    EXPECT_FALSE(o->isocFeedbackReadComplete(feedback)); // cursor 16 -> 0, mark 3
    feedback.count = 3;
    EXPECT_TRUE(o->isocFeedbackReadComplete(feedback)); // entries 0-2: back at the mark
    feedback.count = 1;
    EXPECT_FALSE(o->isocFeedbackReadComplete(feedback)); // already locked
    feedback.count = 1000; // a bad count reads no more than the record holds
    EXPECT_FALSE(o->isocFeedbackReadComplete(feedback));
}

TEST(FramePattern, FeedbackPerMillisecond)
{
    auto o = Observer(44100, true);
    Capture log;
    FeedbackStreamingStruct feedback{};
    // Sixteen milliseconds of 8 entries fill the 128-entry cycle, so this one call reaches lock.
    feedback.count = 16;
    for (uint32_t i = 0; i < 16; ++i)
        feedback.lengths[i] = 44;
    EXPECT_TRUE(o->isocFeedbackReadCompleteFullFrame(feedback));
    EXPECT_TRUE(o->mbLocked);
    feedback.count = 1;
    feedback.lengths[0] = 60;
    EXPECT_FALSE(o->isocFeedbackReadCompleteFullFrame(feedback));
    EXPECT_FALSE(o->mbLocked);
    // The expected value here is 44 frames per millisecond, not the 5 of a single microframe.
    EXPECT_TRUE(log.Contains("USB: FEEDBACK Lost Sync...Len/Expected/MaxDelta/Frame 60 44 1 0\n"));
}

struct TestIsocFrame {
    uint32_t frStatus;
    uint16_t frReqCount;
    uint16_t frActCount;
};

TEST(FramePattern, FrameListCheckRepairsByteLengths)
{
    auto o = Observer(48000, false); // 3 bytes x 2 channels: 6 bytes per frame
    // Packets start 306 bytes apart, the requested size, whatever length was received. The fill
    // shows which bytes the repair touches.
    std::vector<uint8_t> buffer(3 * 306, 0xEE);
    TestIsocFrame frames[3] = {{0, 306, 288}, {0, 306, 100}, {0, 306, 291}};
    uint32_t errors = 0;
    Capture log;
    // The result is 3 * 306 = 918 requested bytes, not the 864 bytes that remain valid after the
    // repairs.
    EXPECT_EQ(o->isocReadComplete(buffer.data(), frames, 3, 0, errors), 918u);
    // Packet 0 holds exactly 48 frames. Packet 1 has 100 bytes, or 16 whole frames, far below the
    // window, so it is set to 48 * 6 = 288.
    EXPECT_EQ(frames[0].frActCount, 288);
    EXPECT_EQ(frames[1].frActCount, 288); // 16 frames repaired to the nominal 48
    // The bytes added by the repair are cleared up to the new length, so stale buffer content is
    // not taken for samples; the byte at 288 stays as it was.
    EXPECT_EQ(buffer[306 + 100], 0);
    EXPECT_EQ(buffer[306 + 287], 0);
    EXPECT_EQ(buffer[306 + 288], 0xEE);
    EXPECT_EQ(frames[2].frActCount, 288); // rounded down to whole frames
    // Rounding 291 bytes down to 288 does not count as an error, just the short packet does.
    EXPECT_EQ(errors, 1u);
    EXPECT_TRUE(log.Contains("USB: repair len(b)/expected frames/new(b) 96 48 288\n"));
    EXPECT_TRUE(log.Contains("USB: FPO: if ( FPO_FRAME_LEN(i) != expectedUSBlen ) 100 96\n"));
}

TEST(FramePattern, OutputSideFollowsTheObservedPattern)
{
    QvFramePatternObserver o;
    uint32_t errors = 0;
    o.onRtsFrame(45, errors); // entry 0 nominal 45
    // Within the window, so 45 replaces the nominal 44 in entry 1 and must reappear as the second
    // output length.
    o.onRtsFrame(45, errors); // entry 1 nominal 44, observed 45
    std::vector<uint32_t> out;
    for (int i = 0; i < 18; ++i)
        out.push_back(o.nextOutputFrames());
    EXPECT_EQ(out[0], 45u);
    EXPECT_EQ(out[1], 45u);
    EXPECT_EQ(out[2], 44u);
    EXPECT_EQ(out[10], 45u);
    EXPECT_EQ(out[16], 45u); // wrapped
    // Eighteen calls over a 16-entry cycle leave the output cursor at 2, independent of the two
    // input frames.
    EXPECT_EQ(o.mWriteIndex, 2u);
}

TEST(FramePattern, SpreadingATotal)
{
    // The difference between total and count * base is dealt out one frame per entry. For 8
    // entries of 6, a total of 46 is two short, so entries 0 and 4 drop to 5; a total of 51 is
    // three over, so entries 2, 4 and 6 rise to 7. A negative total ends in zeros, not in wrapped
    // unsigned values.
    struct Case {
        uint32_t count;
        uint32_t base;
        int total;
        std::vector<uint32_t> pattern;
    };
    const Case cases[] = {
        {16, 44, 705, {45, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44}},
        {8, 6, 46, {5, 6, 6, 6, 5, 6, 6, 6}},
        {8, 6, 51, {6, 6, 7, 6, 7, 6, 7, 6}},
        {4, 1, -3, {0, 0, 0, 0}},
        {4, 10, 50, {10, 10, 10, 10}}, // difference beyond the count: unchanged
    };
    for (const Case& c : cases) {
        // The prefill of 99 shows that the function writes all entries, even where it falls back
        // to the plain base.
        std::vector<uint32_t> pattern(c.count, 99);
        fpoInitPattern(c.count, pattern.data(), c.base, c.total);
        EXPECT_EQ(pattern, c.pattern) << c.total;
    }
}

} // namespace
