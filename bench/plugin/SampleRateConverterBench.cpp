// The converters' per-block paths: one channel written by the USB side and
// read by the host side. Real time needs, per channel, the host rate in
// samples per second (at most 192000); the device link runs six outputs and
// two inputs.
#include "plugin/devicelink/SampleRateConversionFactor.h"
#include "plugin/devicelink/SampleRateConverter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Interpolated reading of n samples per block at the step source / target:
// float host blocks (output side) or 32-bit integer USB blocks (input side).
template <typename Sample>
void ReadInterpolated(benchmark::State& state, double source, double target)
{
    const long n = long(state.range(0));
    auto c = std::make_unique<CSampleRateConverter>();
    c->setActive(true);
    c->setRate(source / target);
    std::vector<Sample> out(n);
    for (auto _ : state) {
        c->fakeWrite(long(double(n) * source / target) + 1);
        benchmark::DoNotOptimize(c->read(out.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Host blocks at 44.1 kHz from a 48 kHz device.
void BM_ReadHostBlocks(benchmark::State& state) { ReadInterpolated<float>(state, 48000.0, 44100.0); }
BENCHMARK(BM_ReadHostBlocks)->Arg(32)->Arg(512)->Arg(4096);

// USB blocks at 48 kHz from a 44.1 kHz host.
void BM_ReadUsbBlocks(benchmark::State& state) { ReadInterpolated<int>(state, 44100.0, 48000.0); }
BENCHMARK(BM_ReadUsbBlocks)->Arg(48)->Arg(512);

// Writing 32-bit integer USB blocks (the output side's write).
void BM_WriteInteger(benchmark::State& state)
{
    const long n = long(state.range(0));
    auto c = std::make_unique<CSampleRateConverter>();
    std::vector<int> in(n, 1 << 24);
    for (auto _ : state) {
        c->write(in.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WriteInteger)->Arg(48)->Arg(512);

// Plain delay-line reading (converter switched off).
void BM_ReadPlain(benchmark::State& state)
{
    const long n = long(state.range(0));
    auto c = std::make_unique<CSampleRateConverter>();
    std::vector<float> out(n);
    for (auto _ : state) {
        c->fakeWrite(n);
        benchmark::DoNotOptimize(c->read(out.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadPlain)->Arg(512);

// One controller update.
void BM_ControllerUpdate(benchmark::State& state)
{
    CSampleRateConversionFactor f;
    f.initialize(44100, 48000);
    double delta = 0, correction;
    for (auto _ : state) {
        delta = delta > 100 ? -100 : delta + 1;
        benchmark::DoNotOptimize(f.setDelta(delta, correction));
    }
}
BENCHMARK(BM_ControllerUpdate);

} // namespace
