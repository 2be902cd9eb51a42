// One writer thread and one reader thread on one ring, as the kernel driver
// and a client are: the reader takes the write position as the limit of valid
// data and must find every sample below it already written.
#include "drivers/common/tests/AudioRingBuild.h"

#include "drivers/common/testing/SharedBlock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr unsigned kChannels = 2;
constexpr uint64_t kTotalFrames = 400000; // several laps of the ring
constexpr unsigned kWriteChunk = 37;       // odd sizes, so parts split at the end at varying points
constexpr unsigned kReadChunk = 53;

// Sample c of frame f carries the frame's position, so any stale sample shows.
int32_t sampleFor(uint64_t frame, unsigned channel) { return int32_t(frame * kChannels + channel); }

TEST(RING_SUITE(AudioSMStress), ReaderNeverSeesAPositionBeforeItsSamples)
{
    drivercommon::test::SharedBlock<AudioSM> block;
    AudioSM& ring = *block;
    ring.init(kChannels, 48000);
    const uint64_t maxFrames = ring.mMaxFrames;

    std::thread writer([&] {
        std::vector<int32_t> chunk(kWriteChunk * kChannels);
        uint64_t written = 0;
        while (written < kTotalFrames) {
            const unsigned frames = unsigned(std::min<uint64_t>(kWriteChunk, kTotalFrames - written));
            // Never overwrite what the reader has not taken yet (its position is mClientFramePos).
            while (written + frames - ring.mClientFramePos.load() > maxFrames)
                std::this_thread::yield();
            for (unsigned f = 0; f < frames; ++f)
                for (unsigned c = 0; c < kChannels; ++c)
                    chunk[f * kChannels + c] = sampleFor(written + f, c);
            ring.writeFrames(chunk.data(), frames, 0, nullptr);
            written += frames;
        }
    });

    std::vector<int32_t> chunk(kReadChunk * kChannels);
    uint64_t position = 0;
    uint64_t mismatches = 0;
    while (position < kTotalFrames) {
        const int32_t available = ring.getAvailableFrames(position);
        if (available <= 0) {
            std::this_thread::yield();
            continue;
        }
        const unsigned frames = std::min<unsigned>(unsigned(available), kReadChunk);
        const uint64_t first = position;
        uint64_t hostTime = 0;
        ring.read(position, chunk.data(), frames, hostTime, audioInt32CopySet);
        for (unsigned f = 0; f < frames; ++f)
            for (unsigned c = 0; c < kChannels; ++c)
                mismatches += chunk[f * kChannels + c] != sampleFor(first + f, c);
        ring.mClientFramePos = position;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring.getFramePos(), kTotalFrames);
}

} // namespace
