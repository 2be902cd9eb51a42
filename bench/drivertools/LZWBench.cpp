// LZW codec throughput on 1 MiB of mixed data: text-like runs and noise.
#include "drivers/tools/XCodecLZW.h"
#include "drivers/tools/testing/MixedBytes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr unsigned kInputSize = 1u << 20;

std::vector<unsigned char> MixedInput() { return drivertools::testing::MixedBytes(kInputSize, 12345); }

void Load(QvByteBuffer& b, const unsigned char* data, unsigned size)
{
    b.resize(size);
    b.write(data, size);
}

// The input is loaded once, outside the timing; the codec and both buffers are reused by all
// iterations.
void BM_LzwEncode(benchmark::State& state)
{
    auto input = MixedInput();
    QvByteBuffer src, dst;
    Load(src, input.data(), kInputSize);
    XCodecLZW codec;
    for (auto _ : state) {
        if (!codec.encode(src, dst)) {
            // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
            state.SkipWithError("the encoder refused the input");
            break;
        }
        benchmark::DoNotOptimize(dst.getBuffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kInputSize);
    // Encoded size over input size: 524288 bytes from the 1048576 of input would give 0.5, and a
    // value above 1 means that the data grew.
    state.counters["ratio"] = double(dst.getSize()) / kInputSize;
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

// Encoding happens once before the loop, so only decoding is timed.
void BM_LzwDecode(benchmark::State& state)
{
    auto input = MixedInput();
    QvByteBuffer src, packed, out;
    Load(src, input.data(), kInputSize);
    XCodecLZW codec;
    if (!codec.encode(src, packed)) {
        state.SkipWithError("the encoder refused the input");
        return;
    }
    for (auto _ : state) {
        if (!codec.decode(packed, out)) {
            state.SkipWithError("the decoder refused its own encoding");
            break;
        }
        benchmark::DoNotOptimize(out.getBuffer());
    }
    // Throughput counted in decompressed bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kInputSize);
    // Looks at the last decoded size only, after the timing, so the check costs the figure
    // nothing. The contents are not compared.
    if (out.getSize() != kInputSize)
        state.SkipWithError("round trip lost bytes");
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

} // namespace
