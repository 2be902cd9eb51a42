// The plug-in core as a host drives it: "Talvo Control.bundle" installed
// below a temporary root and loaded by the VST 2 test host. A 256-frame
// processReplacing on the host's audio thread while the transport plays
// (time information, MIDI clock and the block handed to the device side;
// the host's period at 44.1 kHz is 5.8 ms), and processEvents with 64 events.
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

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

} // namespace
