// Throughput of the sample converters and of the audio ring on the buffers of
// one IO cycle: 256 frames of 6 channels (12 for the 12-channel packers).
#include "drivers/common/SampleConverters.h"
#include "drivers/common/records/AudioRing.h"
#include "platform/system/Log.h"

#include "bench/CopyRatio.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <sys/mman.h>

#include <vector>

namespace {

// The ring's one-time init lines would drown the table.
const bool kQuietLog = (platform::log::SetSink(platform::log::Sink::None), true);

constexpr int kFrames = 256;
constexpr int kChannels = 6;

// The multiplier scatters successive values over the 32-bit range, negative ones included, yet
// each run gets the same data. Sample 0 is 0; for sample 1 the product 2654435761 keeps its low 32
// bits and becomes -1640531535.
std::vector<int32_t> pattern(size_t samples)
{
    std::vector<int32_t> v(samples);
    for (size_t i = 0; i < samples; ++i)
        v[i] = int32_t(i * 2654435761u);
    return v;
}

// Converts kFrames frames; `count` destination samples per call, beside a
// copy of the larger side's bytes (vs_copy): the source frames spanned or the
// samples written.
void runConverter(benchmark::State& state, AudioSampleConverter convert, int sourceChannels, int count,
                  int sourceBytes = 4, int destinationBytes = 4)
{
    // Sized at four bytes a sample whatever `sourceBytes` says, so 16-bit and packed 24-bit
    // sources use only the front of it. The 16 extra samples are slack past the last frame.
    const std::vector<int32_t> source = pattern(size_t(kFrames) * size_t(sourceChannels) + 16);
    // One size serves all the converters below: 256 * 6 * 2 + 16 = 3088 samples, against a largest
    // `count` of 1536. It starts as zeros and is not cleared between calls.
    std::vector<int32_t> destination(size_t(kFrames) * kChannels * 2 + 16);
    const size_t readBytes = size_t(kFrames) * size_t(sourceChannels) * size_t(sourceBytes); // the frames spanned
    const size_t writtenBytes = size_t(count) * size_t(destinationBytes);
    // The 6-to-2 case spans 256 * 6 * 4 = 6144 bytes and writes 512 * 4 = 2048, so it runs beside
    // a copy of 6144. The 16-bit to 32-bit case reads 3072 and writes 6144, and gets the same
    // copy.
    talvobench::TimeAgainstCopy(state, std::max(readBytes, writtenBytes),
                                [&] { convert(destination.data(), source.data(), count); });
}

constexpr int kSamples = kFrames * kChannels;

void BM_Int16to32Copy(benchmark::State& s) { runConverter(s, audioInt16to32Copy, kChannels, kSamples, 2, 4); }
void BM_Int24to32Copy(benchmark::State& s) { runConverter(s, audioInt24to32Copy, kChannels, kSamples, 3, 4); }
void BM_Int24to32CopyShift(benchmark::State& s) { runConverter(s, audioInt24to32CopyShift, kChannels, kSamples, 3, 4); }
void BM_Int32to16Copy(benchmark::State& s) { runConverter(s, audioInt32to16Copy, kChannels, kSamples, 4, 2); }
void BM_Int32to24Copy(benchmark::State& s) { runConverter(s, audioInt32to24Copy, kChannels, kSamples, 4, 3); }
void BM_Int32CopySet(benchmark::State& s) { runConverter(s, audioInt32CopySet, kChannels, kSamples); }
void BM_Int32CopyAdd(benchmark::State& s) { runConverter(s, audioInt32CopyAdd, kChannels, kSamples); }
void BM_Int32CopyShift(benchmark::State& s) { runConverter(s, audioInt32CopyShift, kChannels, kSamples); }
// For the converters that change the width, `count` follows the destination's channels: 256 * 2 =
// 512 samples here, although six source channels are spanned.
void BM_Int32CopyShift6To2(benchmark::State& s) { runConverter(s, audioInt32CopyShift6To2, 6, kFrames * 2); }
void BM_Int32CopyShift6To4(benchmark::State& s) { runConverter(s, audioInt32CopyShift6To4, 6, kFrames * 4); }
void BM_Int32CopyShift12To6(benchmark::State& s) { runConverter(s, audioInt32CopyShift12To6, 12, kFrames * 6); }
void BM_Int24to32CopyShift6To4(benchmark::State& s)
{
    // With three-byte samples the source still is the larger side: 256 * 6 * 3 = 4608 bytes
    // spanned against 1024 * 4 = 4096 written.
    runConverter(s, audioInt24to32CopyShift6To4, 6, kFrames * 4, 3, 4);
}

// Takes no separate source, so it cannot go through runConverter. The buffer is filled once only:
// whatever one call leaves in it is the next call's input.
void BM_Int32Saturate(benchmark::State& state)
{
    std::vector<int32_t> buffer = pattern(kSamples);
    talvobench::TimeAgainstCopy(state, kSamples * sizeof(int32_t),
                                [&] { audioInt32Saturate(buffer.data(), kSamples); });
}

// Manual time is needed for all users of TimeAgainstCopy: the loop also runs the memcpy, which the
// library's own timer would add to the converter's time.
BENCHMARK(BM_Int16to32Copy)->UseManualTime();
BENCHMARK(BM_Int24to32Copy)->UseManualTime();
BENCHMARK(BM_Int24to32CopyShift)->UseManualTime();
BENCHMARK(BM_Int32to16Copy)->UseManualTime();
BENCHMARK(BM_Int32to24Copy)->UseManualTime();
BENCHMARK(BM_Int32CopySet)->UseManualTime();
BENCHMARK(BM_Int32CopyAdd)->UseManualTime();
BENCHMARK(BM_Int32CopyShift)->UseManualTime();
BENCHMARK(BM_Int32Saturate)->UseManualTime();
BENCHMARK(BM_Int32CopyShift6To2)->UseManualTime();
BENCHMARK(BM_Int32CopyShift6To4)->UseManualTime();
BENCHMARK(BM_Int32CopyShift12To6)->UseManualTime();
BENCHMARK(BM_Int24to32CopyShift6To4)->UseManualTime();

// ---- the ring
// -----------------------------------------------------------------------

class MappedRing {
public:
    // No AudioSM constructor runs: the anonymous mapping supplies zeroed pages and init lays out
    // the ring, so init has to come before any other use. The destructor accordingly just unmaps.
    MappedRing()
    {
        mRing = static_cast<AudioSM*>(
            mmap(nullptr, sizeof(AudioSM), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mRing->init(kChannels, 48000);
    }
    ~MappedRing() { munmap(mRing, sizeof(AudioSM)); }
    AudioSM* operator->() const { return mRing; }

private:
    AudioSM* mRing;
};

// The ring is given no position here, unlike in BM_RingWritePacked, where the caller keeps it.
void BM_RingWriteFrames(benchmark::State& state)
{
    MappedRing ring;
    const std::vector<int32_t> source = pattern(kSamples);
    for (auto _ : state) {
        ring->writeFrames(source.data(), kFrames, 0, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples); // samples
}

// No frames are written beforehand, so the figure is for a ring as init left it.
void BM_RingRead(benchmark::State& state)
{
    MappedRing ring;
    std::vector<int32_t> destination(kSamples);
    uint64_t position = 0, hostTime = 0;
    for (auto _ : state) {
        ring->read(position, destination.data(), kFrames, hostTime, audioInt32CopySet);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples); // samples
}

void BM_RingWritePacked(benchmark::State& state)
{
    MappedRing ring;
    // Replaces the six-channel layout made by the constructor, since the converter used below
    // turns six-channel frames into four-channel ones.
    ring->init(4, 48000);
    const std::vector<int32_t> source = pattern(kSamples);
    uint64_t position = 0;
    for (auto _ : state) {
        ring->writeFramesToKernelAtPos(source.data(), kFrames, position, 0, 6, audioInt32CopyShift6To4, 4);
        // The position is the caller's to advance, by whole frames; without this step each pass
        // would name the same place in the ring.
        position += kFrames;
        benchmark::ClobberMemory();
    }
    // Counts the source's samples, 256 * 6 = 1536 a pass, not the 1024 that four channels hold.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples); // samples
}

void BM_RingReadFromKernel(benchmark::State& state)
{
    MappedRing ring;
    std::vector<int32_t> destination(kSamples);
    uint64_t position = 0;
    for (auto _ : state) {
        ring->readFromKernel(position, destination.data(), kFrames, audioInt32CopySet, 4);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples); // samples
}

// The ring loops contain no copy to leave out, so the library's own timing serves.
BENCHMARK(BM_RingWriteFrames);
BENCHMARK(BM_RingRead);
BENCHMARK(BM_RingWritePacked);
BENCHMARK(BM_RingReadFromKernel);

} // namespace
