#include "drivers/common/tests/AudioRingBuild.h"

#include "drivers/common/testing/SharedBlock.h"
#include "drivers/common/testing/StoreTrap.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using drivercommon::test::SharedBlock;

class RING_SUITE(AudioSM) : public ::testing::Test {
protected:
    SharedBlock<AudioSM> mRing;
    AudioSM& ring() { return *mRing; }

    std::vector<int32_t> frames(unsigned count, unsigned channels, int32_t first)
    {
        std::vector<int32_t> samples(size_t(count) * channels);
        std::iota(samples.begin(), samples.end(), first);
        return samples;
    }
};

TEST_F(RING_SUITE(AudioSM), InitSetsGeometryAndLogsOddChannelCounts)
{
    const struct {
        unsigned channels;
        unsigned expectedChannels;
        uint64_t maxFrames;
        const char* line; // expected log line, or null
    } cases[] = {
        {2, 2, 65536, nullptr},
        {1, 1, 131072, nullptr},
        {32, 32, 4096, nullptr},
        {6, 6, 16384, "AudioSM::init nUsedSamples != nMaxSamples 98304 - 131072\n"},
        {3, 3, 32768, "AudioSM::init nUsedSamples != nMaxSamples 98304 - 131072\n"},
        {0, 2, 65536, "AudioSM::init nChannels is 0\n"},
    };
    for (const auto& c : cases) {
        platform::log::Capture log;
        ring().mBuffer[5] = 77;
        ring().init(c.channels, 48000);
        EXPECT_EQ(ring().mChannelsPerFrame, c.expectedChannels);
        EXPECT_EQ(ring().mMaxFrames, c.maxFrames) << c.channels;
        EXPECT_EQ(ring().mBuffer[5], 0);
        EXPECT_EQ(ring().mMinTSFrames, 12000u);
        EXPECT_EQ(ring().mTSSelect, 1u);
        if (c.line) // the kernel log in the kernel build, the system log in user space
            EXPECT_NE(log.Text(kKernelBuild ? platform::log::Channel::Kernel : platform::log::Channel::System)
                          .find(c.line),
                      std::string::npos)
                << log.Text();
        else
            EXPECT_FALSE(log.Contains("AudioSM::init")) << log.Text();
    }
}

TEST_F(RING_SUITE(AudioSM), InitKeepsAttachFieldsAndComputesTicksPerBuffer)
{
    ring().mAttachHostTime = 11;
    ring().mAttachFramePos = 22;
    ring().mAttachOutputPos = 33;
    ring().mKernelOutputPos = 44;
    ring().mClientState = 1;
    ring().mClientFramePos = 99;
    ring().init(2, 48000);
    EXPECT_EQ(ring().mAttachHostTime, 11u);
    EXPECT_EQ(ring().mAttachFramePos, 22u);
    EXPECT_EQ(ring().mAttachOutputPos, 33u);
    EXPECT_EQ(ring().mKernelOutputPos, 44u);
    EXPECT_EQ(ring().mClientState, 0u);
    EXPECT_EQ(ring().mClientFramePos, 0u);
    EXPECT_EQ(ring().mHostTicksPerBuffer, 65536ull * 1000000000ull / 48000); // timebase 1/1
    ring().init(2, 0); // no rate: no division by zero
    EXPECT_EQ(ring().mHostTicksPerBuffer, 0u);
}

// Every way of moving frames across the end of the ring: a write of 10 frames
// at mMaxFrames - 4 puts 4 at the end and 6 at the start.
TEST_F(RING_SUITE(AudioSM), TransfersSplitAtTheEndOfTheRing)
{
    enum Kind { WriteFrames, WriteAtPos, Read, ReadFromKernel };
    for (Kind kind : {WriteFrames, WriteAtPos, Read, ReadFromKernel}) {
        ring().init(2, 48000);
        const uint64_t maxFrames = ring().mMaxFrames;
        const uint64_t start = 3 * maxFrames - 4; // a position some laps on
        const std::vector<int32_t> source = frames(10, 2, 1000);
        if (kind == WriteFrames) {
            ring().setFramePos(start);
            ring().writeFrames(source.data(), 10, 0, nullptr);
            EXPECT_EQ(ring().getFramePos(), start + 10);
        } else if (kind == WriteAtPos) {
            ring().writeFramesToKernelAtPos(source.data(), 10, start, 0, 2, audioInt32CopySet, 4);
            EXPECT_EQ(ring().getFramePos(), start + 10);
        } else {
            for (unsigned i = 0; i < 8; ++i)
                ring().mBuffer[(maxFrames - 4) * 2 + i] = source[i];
            for (unsigned i = 8; i < 20; ++i)
                ring().mBuffer[i - 8] = source[i];
            std::vector<int32_t> destination(20, -1);
            uint64_t position = start;
            if (kind == Read) {
                uint64_t hostTime = 1;
                EXPECT_EQ(ring().read(position, destination.data(), 10, hostTime, audioInt32CopySet), 10u);
                EXPECT_EQ(hostTime, 0u); // nothing published yet
            } else {
                ring().readFromKernel(position, destination.data(), 10, audioInt32CopySet, 4);
            }
            EXPECT_EQ(position, start + 10);
            EXPECT_EQ(destination, source);
            continue;
        }
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(ring().mBuffer[(maxFrames - 4) * 2 + i], source[i]) << kind;
        for (unsigned i = 8; i < 20; ++i)
            EXPECT_EQ(ring().mBuffer[i - 8], source[i]) << kind;
        EXPECT_EQ(ring().mBuffer[12], 0) << kind;
    }
}

TEST_F(RING_SUITE(AudioSM), PackedWriteAfterTheWrapStartsBehindTheFirstPart)
{
    // A 6-channel source packed into a 4-channel ring.
    ring().init(4, 48000);
    const uint64_t maxFrames = ring().mMaxFrames;
    const std::vector<int32_t> source = frames(10, 6, 1);
    std::vector<int32_t> shifted(source);
    for (int32_t& s : shifted)
        s *= 256;
    ring().writeFramesToKernelAtPos(shifted.data(), 10, maxFrames - 4, 0, 6, audioInt32CopyShift6To4, 4);
    for (unsigned f = 0; f < 10; ++f)
        for (unsigned c = 0; c < 4; ++c) {
            const uint64_t slot = ((maxFrames - 4 + f) % maxFrames) * 4 + c;
            EXPECT_EQ(ring().mBuffer[slot], source[f * 6 + c]) << f << "/" << c;
        }
}

// A write at a position takes source frames of the width it is told, whatever
// width the ring was laid out for since the writer chose its converter
// (another client's configuration): frame f of the ring carries source
// frame f, channels the source lacks silent, channels the ring lacks dropped.
// The source holds exactly its frames (a read past it is caught by the
// address checker); the write crosses the end of the ring.
TEST_F(RING_SUITE(AudioSM), AWriteAtAPositionFollowsTheRingsOwnFrames)
{
    constexpr unsigned kFrames = 10;
    const struct Case {
        const char* name;
        unsigned source, ring;
        AudioSampleConverter converter;
        int32_t scale;        // the source holds the expected samples times this
        int ringChannels[6];  // ring channel c holds source channel ringChannels[c]; -1: silence
    } cases[] = {
        {"equal widths", 2, 2, audioInt32CopySet, 1, {0, 1}},
        {"a wider ring", 2, 4, audioInt32CopySet, 1, {0, 1, -1, -1}},
        {"a wider ring, shifted", 2, 6, audioInt32CopyShift, 256, {0, 1, -1, -1, -1, -1}},
        {"a narrower ring", 6, 2, audioInt32CopySet, 1, {0, 1}},
        {"a packer into its own width", 6, 4, audioInt32CopyShift6To4, 256, {0, 1, 2, 3}},
        {"a packer into a narrower ring", 6, 2, audioInt32CopyShift6To4, 256, {0, 1}},
        {"a packer into a wider ring", 6, 6, audioInt32CopyShift6To4, 256, {0, 1, 2, 3, -1, -1}},
        {"a twelve-channel packer", 12, 2, audioInt32CopyShift12To8, 256, {0, 1}},
        {"a packer keeping nothing", 6, 2, audioInt32CopyShift6To0, 256, {-1, -1}},
        {"a packer given narrower frames than it takes", 2, 4, audioInt32CopyShift6To4, 256, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ring().init(c.ring, 48000);
        std::fill(ring().mBuffer, ring().mBuffer + kAudioSMSamples, -1);
        const uint64_t maxFrames = ring().mMaxFrames;
        const uint64_t start = 2 * maxFrames - 4;
        std::vector<int32_t> source(size_t(kFrames) * c.source);
        for (unsigned f = 0; f < kFrames; ++f)
            for (unsigned ch = 0; ch < c.source; ++ch)
                source[f * c.source + ch] = int32_t(f * 16 + ch + 1) * c.scale;

        ring().writeFramesToKernelAtPos(source.data(), kFrames, start, 0, c.source, c.converter, 4);

        EXPECT_EQ(ring().getFramePos(), start + kFrames);
        for (unsigned f = 0; f < kFrames; ++f)
            for (unsigned ch = 0; ch < c.ring; ++ch) {
                const int from = c.ringChannels[ch];
                EXPECT_EQ(ring().mBuffer[((start + f) % maxFrames) * c.ring + ch],
                          from < 0 ? 0 : int32_t(f * 16 + unsigned(from) + 1))
                    << "frame " << f << " channel " << ch;
            }
        EXPECT_EQ(ring().mBuffer[((start + kFrames) % maxFrames) * c.ring], -1) << "past the frames written";
    }
}

TEST_F(RING_SUITE(AudioSM), WriteOffsetPlacesTheWriteAndCountsAsAvailable)
{
    ring().init(2, 48000);
    const std::vector<int32_t> source = frames(4, 2, 1);
    ring().writeFrames(source.data(), 4, 100, nullptr);
    EXPECT_EQ(ring().mBuffer[200], 1);
    EXPECT_EQ(ring().getFramePos(), 4u);
    EXPECT_EQ(ring().getAvailableFrames(0), 104);
    EXPECT_EQ(ring().getAvailableFrames(110), -6); // the reader is ahead
}

TEST_F(RING_SUITE(AudioSM), NullSourceAdvancesOnlyThePosition)
{
    ring().init(2, 48000);
    fillTimeStamps(ring().mTimeStamps, 3, [](uint32_t k) { return 1000 + 1000 * uint64_t(k); },
                   [](uint32_t k) { return 100000 * uint64_t(k); });
    ring().setZeroSampleTime(10);
    const uint64_t zeroHost = ring().mZeroHostTime;
    ring().writeFrames(nullptr, 200000, 0, nullptr);
    EXPECT_EQ(ring().getFramePos(), 200000u);
    EXPECT_EQ(ring().mZeroSampleTime, 10u);
    EXPECT_EQ(ring().mZeroHostTime, zeroHost);
    EXPECT_EQ(ring().mZeroSeed, 0u);
}

TEST_F(RING_SUITE(AudioSM), ZeroTimeStampAdvancesOneRingLengthInTheKernelBuild)
{
    ring().init(2, 48000);
    const uint64_t maxFrames = ring().mMaxFrames;
    // Host time = 1,000,000 + 10 * sample time.
    fillTimeStamps(ring().mTimeStamps, 5, [](uint32_t k) { return 1000000 + 10 * 100000 * uint64_t(k); },
                   [](uint32_t k) { return 100000 * uint64_t(k); });
    EXPECT_EQ(ring().setZeroSampleTime(1000), 1010000u);
    const std::vector<int32_t> source = frames(512, 2, 0);
    // Up to one frame before the next ring length: nothing moves.
    ring().setFramePos(1000 + maxFrames - 512 - 1);
    ring().writeFrames(source.data(), 512, 0, nullptr);
    EXPECT_EQ(ring().mZeroSeed, 0u);
    ring().writeFrames(source.data(), 512, 0, nullptr);
    if (kKernelBuild) {
        EXPECT_EQ(ring().mZeroSeed, 1u);
        EXPECT_EQ(ring().mZeroSampleTime, 1000 + maxFrames);
        EXPECT_EQ(ring().mZeroHostTime, 1000000 + 10 * (1000 + maxFrames));
    } else {
        EXPECT_EQ(ring().mZeroSeed, 0u);
        EXPECT_EQ(ring().mZeroSampleTime, 1000u);
    }
    // A jump of several ring lengths advances by one ring length per write.
    ring().setFramePos(1000 + 5 * maxFrames);
    ring().writeFrames(source.data(), 512, 0, nullptr);
    EXPECT_EQ(ring().mZeroSeed, kKernelBuild ? 2u : 0u);
    EXPECT_EQ(ring().mZeroSampleTime, kKernelBuild ? 1000 + 2 * maxFrames : 1000u);
}

TEST_F(RING_SUITE(AudioSM), WriteWithoutZeroHostTimeResetsTheZeroTimeStamp)
{
    ring().init(2, 48000);
    ring().mZeroSampleTime = 500;
    ring().mZeroSeed = 3;
    ring().mWriteCount = 9;
    ring().writeFrames(nullptr, 1, 0, nullptr);
    EXPECT_EQ(ring().mZeroSampleTime, 0u);
    EXPECT_EQ(ring().mZeroSeed, 0u);
    EXPECT_EQ(ring().mWriteCount, 1u);
    ring().mZeroHostTime = 7;
    ring().writeFrames(nullptr, 1, 0, nullptr);
    EXPECT_EQ(ring().mWriteCount, 2u);
}

// A client sets the zero time stamp (at the start of IO) while the kernel
// writes frames and clears the sample time of a stamp without a host time:
// the client's stamp survives every interleaving.
TEST_F(RING_SUITE(AudioSM), AZeroTimeStampSetWhileTheKernelWritesIsKept)
{
    ring().init(2, 48000);
    fillTimeStamps(ring().mTimeStamps, 5, [](uint32_t k) { return 1000000 + 10 * 100000 * uint64_t(k); },
                   [](uint32_t k) { return 100000 * uint64_t(k); });
    // The kernel's side: writes frames until the test ends, failed or not.
    struct KernelWrites {
        AudioSM& ring;
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> count{0};
        std::thread thread{[this] {
            while (!stop.load()) {
                ring.writeFrames(nullptr, 1, 0, nullptr);
                count.fetch_add(1);
            }
        }};
        ~KernelWrites()
        {
            stop = true;
            thread.join();
        }
        // Waits for two more writes: the second starts after this call
        // began, so it sees every store the test made before. A full
        // barrier keeps those stores ahead of the count's loads (the
        // processor's own: ThreadSanitizer builds do not take fences).
        void twoMore()
        {
            asm volatile("mfence" ::: "memory");
            for (const uint64_t until = count.load() + 2; count.load() < until;)
                std::this_thread::yield();
        }
    } kernel{ring()};
    for (int round = 0; round < 2000; ++round) {
        ring().mZeroHostTime = 0; // the stamp withdrawn: the kernel clears its sample time
        kernel.twoMore();
        ASSERT_EQ(ring().mZeroSampleTime.load(), 0u) << "round " << round;
        EXPECT_EQ(ring().setZeroSampleTime(1000), 1010000u);
        kernel.twoMore();
        ASSERT_EQ(ring().mZeroSampleTime.load(), 1000u) << "round " << round;
        ASSERT_EQ(ring().mZeroHostTime.load(), 1010000u) << "round " << round;
    }
}

// A reader that comes between any two stores of a writer of the zero time
// stamp (a client setting it, the kernel advancing it) reads a pair the
// writer published whole, or, finding the writer at work past its tries,
// none, its pair left as it was: never the new sample time with the old
// host time. A writer stopped inside its stores keeps the reader out, so
// the reader's user needs a published pair of its own to answer then (the
// server driver answers its start's anchor).
TEST_F(RING_SUITE(AudioSM), TheZeroTimeStampIsReadWholeBetweenAnyTwoStoresOfItsWriters)
{
    ring().init(2, 48000);
    const uint64_t maxFrames = ring().mMaxFrames;
    // Host time = 1,000,000 + 10 * sample time.
    fillTimeStamps(ring().mTimeStamps, 5, [](uint32_t k) { return 1000000 + 10 * 100000 * uint64_t(k); },
                   [](uint32_t k) { return 100000 * uint64_t(k); });
    const std::vector<int32_t> source = frames(512, 2, 0);
    const struct {
        const char* writer;
        bool kernelOnly;
        std::function<void()> write;
    } cases[] = {
        {"a client setting it", false, [&] { ring().setZeroSampleTime(5000); }},
        {"the kernel advancing it", true, [&] { ring().writeFrames(source.data(), 512, 0, nullptr); }},
    };
    struct Answer {
        bool read;
        uint64_t sample, host;
    };
    for (const auto& c : cases) {
        if (c.kernelOnly && !kKernelBuild)
            continue;
        ring().setZeroSampleTime(1000);
        ring().setFramePos(1000 + maxFrames - 1); // the next write passes one ring length
        std::vector<Answer> answers;
        answers.reserve(16); // filled inside the trap, which must not allocate
        constexpr uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;
        drivercommon::test::TrapStores(drivercommon::test::PageOf(&ring().mZeroHostTime), c.write, [&] {
            Answer answer{false, kUntouched, kUntouched};
            answer.read = ring().readZeroTimeStamp(answer.sample, answer.host);
            if (answers.size() < answers.capacity())
                answers.push_back(answer);
        });
        const uint64_t after = ring().mZeroSampleTime;
        EXPECT_NE(after, 1000u) << c.writer;
        ASSERT_GE(answers.size(), 3u) << c.writer << ": a writer stores three words";
        size_t gaveUp = 0;
        for (const Answer& a : answers) {
            if (!a.read) {
                ++gaveUp;
                EXPECT_EQ(a.sample, kUntouched) << c.writer;
                EXPECT_EQ(a.host, kUntouched) << c.writer;
                continue;
            }
            EXPECT_TRUE(a.sample == 1000 || a.sample == after) << c.writer << ": sample time " << a.sample;
            EXPECT_EQ(a.host, 1000000 + 10 * a.sample) << c.writer << ": sample time " << a.sample;
        }
        EXPECT_GE(gaveUp, 1u) << c.writer << ": the reader found the writer inside its stores";
        uint64_t sample = 0, host = 0;
        ASSERT_TRUE(ring().readZeroTimeStamp(sample, host)) << c.writer;
        EXPECT_EQ(sample, after) << c.writer;
        EXPECT_EQ(host, 1000000 + 10 * after) << c.writer;
    }
}

TEST_F(RING_SUITE(AudioSM), IntervalRecordsArePublishedAlternately)
{
    ring().init(2, 400); // an interval must span 100 frames
    uint64_t position = 0, hostTime = 1;
    ring().read(position, nullptr, 0, hostTime, nullptr);
    EXPECT_EQ(hostTime, 0u);

    const struct {
        unsigned frames;   // written before the time stamp
        uint64_t hostTime; // of the time stamp
        unsigned select;   // mTSSelect afterwards
        int published;     // record published by this stamp, -1 none
    } steps[] = {
        {0, 5000, 1, -1},   {60, 5600, 1, -1}, {40, 6000, 0, 1}, {100, 7000, 1, 0},
        {150, 8500, 0, 1},  {20, 8700, 0, -1}, {80, 9500, 1, 0},
    };
    uint64_t lastEnd = 0;
    for (const auto& s : steps) {
        ring().writeFrames(nullptr, s.frames, 0, nullptr);
        ring().writeTimestamp(s.hostTime);
        EXPECT_EQ(ring().mTSSelect, s.select) << s.hostTime;
        if (s.published >= 0) {
            const AudioTSData& record = ring().mTSData[s.published];
            EXPECT_EQ(record.mSampleEnd, ring().getFramePos());
            EXPECT_EQ(record.mHostEnd, s.hostTime);
            EXPECT_EQ(record.mSampleDelta, record.mSampleEnd - record.mSampleStart);
            EXPECT_EQ(record.mHostDelta, record.mHostEnd - record.mHostStart);
            if (lastEnd) { // the next interval starts where the last ended
                EXPECT_EQ(record.mSampleStart, lastEnd);
            }
            lastEnd = record.mSampleEnd;
        }
    }
    // read takes the newest record (record 0 after the last step: 350..450 over 8500..9500).
    position = 400;
    ring().read(position, nullptr, 4, hostTime, nullptr);
    EXPECT_EQ(hostTime, 9000u);
    EXPECT_EQ(position, 404u);
}

TEST_F(RING_SUITE(AudioSM), CorruptGeometryMovesNoSamples)
{
    const struct {
        uint32_t channels;
        uint64_t maxFrames;
    } cases[] = {{0, 65536}, {2, 0}, {2, 3}, {2, 131072}, {200000, 1}, {1, 1ull << 40}};
    const std::vector<int32_t> source = frames(8, 2, 1);
    for (const auto& c : cases) {
        ring().init(2, 48000);
        ring().mChannelsPerFrame = c.channels;
        ring().mMaxFrames = c.maxFrames;
        ring().writeFrames(source.data(), 8, 0, nullptr);
        ring().writeFramesToKernelAtPos(source.data(), 8, 5, 0, 2, nullptr, 4);
        std::vector<int32_t> destination(16, -1);
        uint64_t position = 0, hostTime = 0;
        ring().read(position, destination.data(), 8, hostTime, audioInt32CopySet);
        ring().readFromKernel(position, destination.data(), 8, audioInt32CopySet, 4);
        EXPECT_EQ(destination, std::vector<int32_t>(16, -1)) << c.channels << " " << c.maxFrames;
        EXPECT_EQ(position, 16u);
        EXPECT_EQ(ring().mBuffer[0], 0);
    }
}

// ---- time stamps --------------------------------------------------------------------

class RING_SUITE(TimeStamps) : public ::testing::Test {
protected:
    SharedBlock<TimeStampsBuffer> mBuffer;
    TimeStampsBuffer& buffer() { return *mBuffer; }
};

TEST_F(RING_SUITE(TimeStamps), InterpolatesAndExtrapolates)
{
    // Pairs (1000, 0), (2000, 100), (4000, 200): the slope changes at 100.
    const uint64_t hosts[] = {1000, 2000, 4000};
    const uint64_t samples[] = {0, 100, 200};
    for (int k = 0; k < 3; ++k) {
        buffer().mHostTimes[k] = hosts[k];
        buffer().mSampleTimes[k] = samples[k];
    }
    const struct {
        uint32_t count;
        uint64_t t;
        uint64_t expected;
    } cases[] = {
        {0, 50, 0},     // no pairs
        {1, 50, 0},     // one pair is not enough
        {2, 50, 1500},  // interpolation
        {2, 150, 2500}, // extrapolation past the newest
        {3, 100, 2000}, // exactly on a pair
        {3, 150, 3000}, {3, 250, 5000}, {3, 0, 1000},
    };
    for (const auto& c : cases) {
        buffer().mCount = c.count;
        EXPECT_EQ(buffer().GetTimeStamp(c.t), c.expected) << c.count << " pairs, t " << c.t;
    }
    buffer().mSampleTimes[1] = 0; // equal sample times
    buffer().mCount = 2;
    EXPECT_EQ(buffer().GetTimeStamp(50), 0u);
}

TEST_F(RING_SUITE(TimeStamps), WrappedRingSearchesTheThousandNewest)
{
    // 1,001 pairs: pair k has sample time 100k and host 1e6 + 1000k, except the
    // newest (pair 1000, stored at index 0), whose host time is 5000 later.
    fillTimeStamps(buffer(), 1001,
                   [](uint32_t k) { return 1000000 + 1000 * uint64_t(k) + (k == 1000 ? 5000 : 0); },
                   [](uint32_t k) { return 100 * uint64_t(k); });
    const uint64_t h999 = 1000000 + 999000;
    const struct {
        uint64_t t, expected;
    } cases[] = {
        {150, 1000000 + 1500},        // pairs 1 and 2 (index 1 is the oldest)
        {99950, h999 + 50 * 60},      // pairs 999 and 1000: 6000 host ticks per 100 samples
        {100050, h999 + 150 * 60},    // extrapolated from the two newest
    };
    for (const auto& c : cases)
        EXPECT_EQ(buffer().GetTimeStamp(c.t), c.expected) << c.t;
    uint64_t host, sample;
    buffer().GetLastTimeStamp(host, sample);
    EXPECT_EQ(sample, 100000u);
    EXPECT_EQ(host, h999 + 6000);
}

TEST_F(RING_SUITE(TimeStamps), AddTimeStampStoresPairsOnlyInTheKernelBuild)
{
    buffer().Init();
    const struct {
        uint64_t host, sample;
        bool accumulate;
        uint64_t running; // mSampleTime afterwards
    } steps[] = {{100, 0, true, 0}, {200, 48, true, 48}, {300, 48, true, 96}, {400, 7, false, 7}};
    uint32_t added = 0;
    for (const auto& s : steps) {
        const uint32_t count = buffer().AddTimeStamp(s.host, s.sample, s.accumulate);
        added += kKernelBuild ? 1 : 0;
        EXPECT_EQ(count, added);
        EXPECT_EQ(buffer().mSampleTime, s.running);
        if (kKernelBuild) {
            EXPECT_EQ(buffer().mHostTimes[added - 1], s.host);
            EXPECT_EQ(buffer().mSampleTimes[added - 1], s.running);
        }
    }
    EXPECT_EQ(buffer().mFirstHostTime, 100u);
    EXPECT_EQ(buffer().mFirstSampleTime, 0u);
}

TEST_F(RING_SUITE(TimeStamps), RingAddTimeStampDerivesTheFirstHostTime)
{
    SharedBlock<AudioSM> ring;
    ring->init(2, 48000);
    platform::log::Capture log;
    const uint64_t ticks = ring->mHostTicksPerBuffer;
    const uint32_t count = ring->AddTimeStamp(5000000000ull, 480, true);
    const uint64_t first = 5000000000ull - ticks * 480 / 65536;
    EXPECT_EQ(ring->mFirstHostTime, first);
    EXPECT_TRUE(log.Contains("mHostTicksPerBuffer"));
    EXPECT_EQ(count, kKernelBuild ? 2u : 0u);
    if (kKernelBuild) {
        EXPECT_EQ(ring->mTimeStamps.mHostTimes[0], first);
        EXPECT_EQ(ring->mTimeStamps.mSampleTimes[0], 0u);
        EXPECT_EQ(ring->mTimeStamps.mSampleTimes[1], 480u);
        EXPECT_EQ(ring->AddTimeStamp(5010000000ull, 480, true), 3u);
        EXPECT_EQ(ring->mTimeStamps.mSampleTimes[2], 960u);
    }
}

#if TALVO_KERNEL_BUILD
// The count wraps where the ring does: started near its end (the end this
// ring keeps, and the 32-bit end an older driver's count ran up to), every
// pair added is the last pair, its index follows the one before, the
// readers interpolate within the 1,000 newest pairs, and each copy takes
// the pairs added since the last one at their indices. On a count that
// wrapped at 2^32 the pair after index 295 went to 0, the last pair read
// was 296 pairs old and the time of a sample time was 0.
TEST_F(RING_SUITE(TimeStamps), TheCountWrapsWhereTheRingDoes)
{
    auto host = [](uint64_t k) { return 1000000 + 1000 * k; };
    auto sample = [](uint64_t k) { return 100 * k; };
    for (const uint32_t start : {kTimeStampCountEnd - 3, 0xFFFFFFFFu - 2}) {
        SCOPED_TRACE(start);
        // A full ring: pair k (k = 0 .. 999) was added at count start - 1000 + k.
        buffer().Init();
        for (uint32_t k = 0; k < kTimeStampPairs; ++k) {
            buffer().mHostTimes[(start - kTimeStampPairs + k) % kTimeStampPairs] = host(k);
            buffer().mSampleTimes[(start - kTimeStampPairs + k) % kTimeStampPairs] = sample(k);
        }
        buffer().mCount = start;
        buffer().mCopied = start - kTimeStampPairs; // the first copy takes the whole ring
        buffer().mSampleTime = sample(kTimeStampPairs - 1);
        SharedBlock<JV_TimeStampsBufferData> copy;
        uint32_t index = start % kTimeStampPairs; // where the next pair goes
        for (uint64_t k = kTimeStampPairs; k < 2200; ++k, index = (index + 1) % kTimeStampPairs) {
            const uint32_t count = buffer().AddTimeStamp(host(k), 100, true);
            ASSERT_GE(count, kTimeStampPairs) << "pair " << k << ": the ring is full";
            ASSERT_EQ(count % kTimeStampPairs, (index + 1) % kTimeStampPairs) << "pair " << k;
            ASSERT_EQ(buffer().mSampleTimes[index].load(), sample(k)) << "pair " << k;
            uint64_t lastHost = 0, lastSample = 0;
            buffer().GetLastTimeStamp(lastHost, lastSample);
            ASSERT_EQ(lastSample, sample(k)) << "pair " << k;
            ASSERT_EQ(lastHost, host(k)) << "pair " << k;
            ASSERT_EQ(buffer().GetTimeStamp(sample(k) - 50), host(k) - 500) << "pair " << k;
            ASSERT_EQ(buffer().GetTimeStamp(sample(k - 999) + 50), host(k - 999) + 500) << "pair " << k;
            if (k % 7 == 0) {
                buffer().CopyData(*copy);
                // The copy in age order from its count, as its readers take it.
                const uint32_t copied = copy->mCount;
                ASSERT_GE(copied, kTimeStampPairs);
                for (uint32_t i = 0; i < kTimeStampPairs; ++i) {
                    const uint32_t at = (copied % kTimeStampPairs + i) % kTimeStampPairs;
                    ASSERT_EQ(copy->mSampleTimes[at].load(), sample(k - 999 + i)) << "pair " << k << " age " << i;
                    ASSERT_EQ(copy->mHostTimes[at].load(), host(k - 999 + i)) << "pair " << k << " age " << i;
                }
            }
        }
    }
}

TEST_F(RING_SUITE(TimeStamps), PairOfferedWhileLockedIsDropped)
{
    buffer().Init();
    buffer().AddTimeStamp(100, 10, true);
    buffer().mLock = 1; // CopyData holds it
    EXPECT_EQ(buffer().AddTimeStamp(200, 10, true), 1u);
    EXPECT_EQ(buffer().mSampleTime, 20u); // the running sum still moves
    buffer().mLock = 0;
    EXPECT_EQ(buffer().AddTimeStamp(300, 10, true), 2u);
    EXPECT_EQ(buffer().mSampleTimes[1], 30u);
}

TEST_F(RING_SUITE(TimeStamps), CopyDataCopiesNewPairsSplitAtTheEnd)
{
    SharedBlock<JV_TimeStampsBufferData> copy;
    for (unsigned i = 0; i < kTimeStampPairs; ++i)
        copy->mSampleTimes[i] = 0xDEAD;
    buffer().Init();
    fillTimeStamps(buffer(), 995, [](uint32_t k) { return uint64_t(k) * 10; }, [](uint32_t k) { return uint64_t(k); });
    buffer().mCopied = 990;
    platform::clock::ScopedVirtual clock;
    EXPECT_EQ(buffer().CopyData(*copy), mach_absolute_time());
    EXPECT_EQ(copy->mCount, 995u);
    EXPECT_EQ(copy->mSampleTimes[994], 994u);
    EXPECT_EQ(copy->mSampleTimes[989], 0xDEADu);
    // Ten more: indices 995..999 and 0..4.
    for (uint32_t k = 995; k < 1005; ++k)
        buffer().AddTimeStamp(k * 10, 1, true);
    buffer().CopyData(*copy);
    EXPECT_EQ(copy->mCount, 1005u);
    EXPECT_EQ(buffer().mCopied, 1005u);
    EXPECT_EQ(copy->mHostTimes[999], 9990u);
    EXPECT_EQ(copy->mHostTimes[4], 10040u);
    EXPECT_EQ(copy->mSampleTimes[5], 0xDEADu);
    EXPECT_EQ(buffer().mLock, 0u);
}
#endif

// ---- Varnak queue -----------------------------------------------------------------------

TEST(RING_SUITE(VarnakSM), QueueOfTwentyFrames)
{
    SharedBlock<VarnakSM> queue;
    queue->init(6);
    uint8_t frame[100] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(queue->writeFrameVarnak(nullptr));
    for (int i = 0; i < 20; ++i) {
        frame[0] = uint8_t(i);
        EXPECT_TRUE(queue->writeFrameVarnak(frame)) << i;
    }
    EXPECT_FALSE(queue->writeFrameVarnak(frame)); // the 21st
    uint8_t out[100] = {};
    EXPECT_FALSE(queue->readFrameVarnak(nullptr));
    EXPECT_TRUE(queue->readFrameVarnak(out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[6], 0); // only the frame size is copied
    EXPECT_TRUE(queue->writeFrameVarnak(frame));
    for (int i = 1; i <= 20; ++i) {
        EXPECT_TRUE(queue->readFrameVarnak(out));
        EXPECT_EQ(out[0], i == 20 ? 19 : i);
    }
    EXPECT_FALSE(queue->readFrameVarnak(out));
}

TEST(RING_SUITE(VarnakSM), FrameSizeAndIndicesStayInsideTheQueue)
{
    SharedBlock<VarnakSM> queue;
    platform::log::Capture log;
    queue->init(150);
    EXPECT_EQ(queue->mFrameSize, 100u);
    EXPECT_TRUE(log.Contains("VarnakSM::init(150)\n"));
    uint8_t frame[200];
    std::fill(std::begin(frame), std::end(frame), uint8_t(0xEE));
    EXPECT_TRUE(queue->writeFrameVarnak(frame));
    EXPECT_EQ(queue->mFrames[1][0], 0); // the next slot untouched
    // Values another party wrote into the block.
    queue->mFrameSize = 5000;
    queue->mWriteIndex = 77;
    queue->mReadIndex = 1234;
    EXPECT_TRUE(queue->writeFrameVarnak(frame));
    EXPECT_LT(queue->mWriteIndex, kVarnakSlots);
    uint8_t out[200] = {};
    EXPECT_TRUE(queue->readFrameVarnak(out));
    EXPECT_LT(queue->mReadIndex, kVarnakSlots);
    EXPECT_EQ(out[100], 0);
}

// A client's write into its own output ring at the position it read: the
// position moves on from there. When the kernel synchronises the ring or lays
// it out again while the samples go in (after the first of them), the
// samples are taken back out and the kernel's position stays; frames that do
// not fit the client's buffer are not written at all. A reader's check after
// its read tells a ring laid out again (other geometry, or a writer gone back
// behind the frames read) from one that still holds them.
TEST_F(RING_SUITE(AudioSM), AClientsWriteIsTakenBackWhenTheRingMovedUnderIt)
{
    constexpr unsigned kFrames = 64;
    constexpr uint64_t kAt = 100;
    const std::vector<int32_t> source = frames(kFrames, 2, 1);
    const struct {
        const char* kernel;
        std::function<void(AudioSM&)> meanwhile; // null: nothing
        unsigned capacity;
        bool written;
        uint64_t framePos; // afterwards
    } cases[] = {
        {"nothing", nullptr, kFrames * 2, true, kAt + kFrames},
        {"synchronises the ring", [](AudioSM& r) { r.mFramePos = 999; }, kFrames * 2, false, 999},
        {"lays it out again alike", [](AudioSM& r) { r.init(2, 48000); }, kFrames * 2, false, 0},
        {"lays it out wider", [](AudioSM& r) { r.init(4, 48000); }, kFrames * 2, false, 0},
        {"nothing, for a buffer one frame short", nullptr, kFrames * 2 - 2, false, kAt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kernel);
        ring().init(2, 48000);
        ring().setFramePos(kAt);
        const AudioRingGeometry shape = ring().geometry();
        bool result = false;
        bool done = false;
        drivercommon::test::TrapStores(
            drivercommon::test::PageOf(&ring().mBuffer[kAt * 2]),
            [&] { result = ring().writeFramesFrom(shape, kAt, source.data(), kFrames, c.capacity, 0, nullptr); },
            [&] {
                if (c.meanwhile && !done)
                    c.meanwhile(ring());
                done = true;
            });
        EXPECT_EQ(result, c.written);
        EXPECT_EQ(ring().getFramePos(), c.framePos);
        for (unsigned i = 0; i < kFrames * 2; ++i)
            ASSERT_EQ(ring().mBuffer[kAt * 2 + i], c.written ? source[i] : 0) << "sample " << i;
    }
}

TEST_F(RING_SUITE(AudioSM), AReaderTellsARingThatStillHoldsWhatItRead)
{
    ring().init(2, 48000);
    ring().setFramePos(1000);
    const AudioRingGeometry shape = ring().geometry();
    EXPECT_TRUE(ring().stillHolds(shape, 1000));
    EXPECT_TRUE(ring().stillHolds(shape, 900));
    EXPECT_FALSE(ring().stillHolds(shape, 1001)) << "frames the writer has not written";
    ring().init(2, 48000);
    ring().setFramePos(300);
    EXPECT_FALSE(ring().stillHolds(shape, 900)) << "laid out again alike, its frames from 0";
    ring().init(4, 48000);
    ring().setFramePos(2000);
    EXPECT_FALSE(ring().stillHolds(shape, 900)) << "laid out wider";
}

} // namespace
