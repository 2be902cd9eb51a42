// LZW codec throughput on 1 MiB of mixed data: text-like runs and noise.
#include "drivers/tools/XCodecLZW.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr unsigned kInputSize = 1u << 20;

std::vector<unsigned char> MixedInput()
{
    std::vector<unsigned char> out;
    out.reserve(kInputSize);
    const std::string words = "talvo zn synth patch bank edit buffer ";
    uint32_t seed = 12345;
    while (out.size() < kInputSize) {
        seed = seed * 1664525u + 1013904223u;
        if (seed & 0x300) {
            for (char ch : words.substr((seed >> 12) % 30, 8))
                out.push_back(static_cast<unsigned char>(ch));
        } else {
            out.push_back(static_cast<unsigned char>(seed >> 24));
        }
    }
    out.resize(kInputSize);
    return out;
}

void Load(QvByteBuffer& b, const unsigned char* data, unsigned size)
{
    b.resize(size);
    b.write(data, size);
}

void BM_LzwEncode(benchmark::State& state)
{
    auto input = MixedInput();
    QvByteBuffer src, dst;
    Load(src, input.data(), kInputSize);
    XCodecLZW codec;
    for (auto _ : state) {
        codec.encode(src, dst);
        benchmark::DoNotOptimize(dst.getBuffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kInputSize);
    state.counters["ratio"] = double(dst.getSize()) / kInputSize;
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

void BM_LzwDecode(benchmark::State& state)
{
    auto input = MixedInput();
    QvByteBuffer src, packed, out;
    Load(src, input.data(), kInputSize);
    XCodecLZW codec;
    codec.encode(src, packed);
    for (auto _ : state) {
        codec.decode(packed, out);
        benchmark::DoNotOptimize(out.getBuffer());
    }
    // Throughput counted in decompressed bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kInputSize);
    if (out.getSize() != kInputSize)
        state.SkipWithError("round trip lost bytes");
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

} // namespace
