// One pass of the kernel driver's service loop on the rig while the
// synthesizer streams both ways, with 1, 4 and 16 user clients open (each
// maps its output ring and attaches; the driver streams for at most 8), in
// ns per pass and as a share of the 1 ms service period; and the user-side
// read of one 256-frame cycle of 6 channels from the input ring beside a
// plain memcpy of the same bytes, in the same run.
#include "drivers/common/SampleConverters.h"
#include "drivers/common/SharedRecords.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void BM_KernelServicePass(benchmark::State& state)
{
    sim::rig::FullStackRig rig;
    rig.Synth().ToHost().Source().SetSine(440.0, 0.5);
    std::vector<std::unique_ptr<sim::rig::RingClient>> clients;
    for (int i = 0; i < state.range(0); ++i) {
        clients.push_back(std::make_unique<sim::rig::RingClient>());
        if (!clients.back()->Open() && i < 8) {
            state.SkipWithError("a client could not open and attach");
            return;
        }
    }
    const auto tone = [](uint64_t pos, unsigned) { return int32_t((pos * 977) & 0x3FFFFF); };
    std::vector<int32_t> input;
    const auto id = rig.SynthId();
    rig.Run(100); // past the stream's lead-in
    double seconds = 0;
    uint64_t inputSamples = 0;
    for (auto _ : state) {
        for (auto& c : clients)
            c->Write(1024, tone);
        rig.StepBusFrame();
        const auto start = std::chrono::steady_clock::now();
        const bool stepped = rig.StepDriverService(id);
        const auto end = std::chrono::steady_clock::now();
        if (!stepped) {
            state.SkipWithError("no service pass");
            return;
        }
        const double pass = std::chrono::duration<double>(end - start).count();
        seconds += pass;
        state.SetIterationTime(pass);
        input.clear();
        clients.front()->Read(input);
        inputSamples += input.size();
    }
    if (state.iterations() > 0)
    {
        state.counters["share_of_1ms_%"] = 100.0 * seconds / double(state.iterations()) / 1e-3;
        // 44.1 while the stream runs: the pass measured is a streaming one.
        state.counters["input_frames_per_pass"] =
            double(inputSamples) / double(state.iterations()) / double(clients.front()->Settings().iInChannels);
    }
}
BENCHMARK(BM_KernelServicePass)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr unsigned kCycleFrames = 256;
constexpr unsigned kChannels = 6;

// An input ring of the synthesizer's shape, written well ahead.
std::unique_ptr<AudioSM> FilledRing()
{
    auto ring = std::make_unique<AudioSM>();
    ring->init(kChannels, 44100);
    std::vector<int32_t> block(size_t(kCycleFrames) * kChannels, 0x12345600);
    for (int i = 0; i < 64; ++i)
        ring->writeFrames(block.data(), kCycleFrames, 0, audioInt32CopySet);
    return ring;
}

void BM_RingReadOneCycle(benchmark::State& state)
{
    auto ring = FilledRing();
    std::vector<int32_t> out(size_t(kCycleFrames) * kChannels);
    uint64_t position = 0;
    for (auto _ : state) {
        uint64_t hostTime = 0;
        ring->read(position, out.data(), kCycleFrames, hostTime, audioInt32CopySet);
        position %= 32 * kCycleFrames;
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hostTime);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * sizeof(int32_t)));
}
BENCHMARK(BM_RingReadOneCycle);

void BM_MemcpyOneCycle(benchmark::State& state)
{
    auto ring = FilledRing();
    std::vector<int32_t> out(size_t(kCycleFrames) * kChannels);
    size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), ring->mBuffer + offset, out.size() * sizeof(int32_t));
        offset = (offset + out.size()) % (32 * out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * sizeof(int32_t)));
}
BENCHMARK(BM_MemcpyOneCycle);

} // namespace
