// The plug-in core as a host drives it: "Talvo Control.bundle" installed
// below a temporary root and loaded by the VST 2 test host. A 256-frame
// processReplacing on the host's audio thread while the transport plays
// (time information, MIDI clock and the block handed to the device side;
// the host's period at 44.1 kHz is 5.8 ms), without a synthesizer and with
// the simulated one connected on the full-stack rig (the device exchange
// running), and processEvents with 64 events.
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/core/testing/PlugInCoreRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr VstInt32 kFrames = 256;

struct LoadedTalvoControl {
    LoadedTalvoControl()
    {
        vst2test::HostScript script;
        script.timeInfo = [](int64_t block) -> std::optional<VstTimeInfo> {
            return vst2test::playingTransport(block, kFrames);
        };
        host = std::make_unique<vst2test::VstTestHost>(script);
        binary = talvo::test::InstallTalvoControlBundle();
        // Made on another thread: the benchmark's thread is the host's audio
        // thread, not the plug-in's creating thread (an offline bounce).
        std::thread([&] {
            if (host->load(binary) && host->create())
                host->start();
        }).join();
    }

    platform::test::TempRoot root;
    std::string binary;
    std::unique_ptr<vst2test::VstTestHost> host;
};

void BM_ProcessReplacing256(benchmark::State& state)
{
    LoadedTalvoControl plugIn;
    if (!plugIn.host->effect()) {
        state.SkipWithError("the bundle did not load");
        return;
    }
    for (auto _ : state)
        plugIn.host->processBlock(kFrames);
    state.counters["period_us"] = 5805.0;
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ProcessReplacing256);

void BM_ProcessEvents64(benchmark::State& state)
{
    LoadedTalvoControl plugIn;
    if (!plugIn.host->effect()) {
        state.SkipWithError("the bundle did not load");
        return;
    }
    vst2test::EventBlock events;
    for (int i = 0; i < 64; ++i)
        events.addMidi(i * 4, static_cast<uint8_t>(0x90 | (i % 16)), static_cast<uint8_t>(36 + i), 100);
    VstEvents* list = events.events();
    for (auto _ : state)
        benchmark::DoNotOptimize(plugIn.host->dispatch(effProcessEvents, 0, 0, list));
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ProcessEvents64);

// The same block with the synthesizer connected: the model has accepted it
// and ended its initial synchronisation, the device link streams through
// the real kernel driver, and every block exchanges its audio and MIDI
// clock with it. The host's audio thread is paced with rig time (block n
// starts n periods after the first); only the process calls are timed, on
// the wall clock. The iteration time is the mean block; the counters give
// the median, the 99th percentile and the worst block, and the output's
// peak shows the synthesizer's sine arrived.
void BM_ProcessReplacing256WithDeviceExchange(benchmark::State& state)
{
    constexpr double kRate = 44100.0;
    constexpr int kWarmUpBlocks = 200;
    constexpr int kBlocks = 2000;
    for (auto _ : state) {
        platform::test::TempRoot root;
        talvo::test::PlugInCoreRig rig;
        if (!rig.Ready()) {
            state.SkipWithError("the synthesizer was not ready");
            return;
        }
        vst2test::HostScript script;
        script.sampleRate = kRate;
        script.blockSize = kFrames;
        script.timeInfo = [](int64_t block) -> std::optional<VstTimeInfo> {
            return vst2test::playingTransport(block, kFrames, kRate);
        };
        vst2test::VstTestHost host(script);
        if (!host.load(rig.Binary()) || !rig.StartConnected(host)) {
            state.SkipWithError("the bundle did not load or its model did not connect");
            return;
        }

        using Wall = std::chrono::steady_clock;
        std::vector<double> blockNs(size_t(kBlocks), 0.0);
        Wall::time_point started{};
        double peak = 0;
        const uint64_t periodNs = uint64_t(std::llround(double(kFrames) * 1e9 / kRate));
        const uint64_t first = platform::clock::Now();
        host.processOnAudioThread(kWarmUpBlocks + kBlocks + 1, kFrames, [&](int block, vst2test::EventBlock&) {
            const Wall::time_point ended = Wall::now();
            const int measured = block - 1 - kWarmUpBlocks;
            if (measured >= 0) {
                blockNs[size_t(measured)] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(ended - started).count());
                for (float sample : host.output(0))
                    peak = std::max(peak, double(std::fabs(sample)));
            }
            platform::SleepUntil(first + uint64_t(block) * periodNs);
            started = Wall::now();
        });
        host.suspend();
        host.close();
        if (peak < 0.1) {
            state.SkipWithError("the synthesizer's audio did not arrive");
            return;
        }

        std::vector<double> sorted = blockNs;
        std::sort(sorted.begin(), sorted.end());
        const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / double(sorted.size());
        state.SetIterationTime(mean * 1e-9);
        state.counters["median_us"] = sorted[sorted.size() / 2] * 1e-3;
        state.counters["p99_us"] = sorted[sorted.size() * 99 / 100] * 1e-3;
        state.counters["max_us"] = sorted.back() * 1e-3;
        state.counters["period_us"] = double(periodNs) * 1e-3;
        state.counters["peak"] = peak;
    }
}
BENCHMARK(BM_ProcessReplacing256WithDeviceExchange)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace
