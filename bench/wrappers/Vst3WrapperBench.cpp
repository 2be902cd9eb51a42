// The VST 3 wrapper as a host drives it: "Talvo Control VST3.vst3" and the
// plug-in core installed below a temporary root and loaded by the VST 3 test
// host. One process call of 512 frames (the host's period at 44.1 kHz is
// 11.6 ms) with no events, and with 1,023 note events whose sample offsets
// fall (the event list's insertion sort at its worst).
#include "platform/system/testing/TempRoot.h"
#include "platform/vst3/testing/Vst3TestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "wrappers/vst3/testing/InstalledWrapper.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kFrames = 512;

struct LoadedWrapper {
    LoadedWrapper()
    {
        if (talvo::test::InstallTalvoControlBundle().empty() || !vst3wrapper::test::InstallWrapper())
            return;
        // Made on another thread: the benchmark's thread is the host's audio
        // thread, not the core's creating thread (an offline bounce).
        std::thread([&] {
            host = std::make_unique<vst3test::Vst3TestHost>("Bench Host");
            if (!host->load(vst3wrapper::test::kWrapperName))
                return;
            instance = host->create(0);
            if (!instance || instance->initialize(host->context()) != kResultOk) {
                instance.reset();
                return;
            }
            instance->setup(kRealtime, kFrames);
            instance->activate(true);
            instance->shapeBuses(kFrames);
        }).join();
    }
    ~LoadedWrapper()
    {
        std::thread([&] {
            instance.reset();
            host.reset();
        }).join();
    }

    platform::test::TempRoot root;
    std::unique_ptr<vst3test::Vst3TestHost> host;
    std::unique_ptr<vst3test::Vst3Instance> instance;
};

void BM_Process512NoEvents(benchmark::State& state)
{
    LoadedWrapper wrapper;
    if (!wrapper.instance) {
        state.SkipWithError("the wrapper did not load");
        return;
    }
    vst3test::EventList events;
    for (auto _ : state)
        wrapper.instance->process(kFrames, nullptr, &events);
    state.counters["period_us"] = 11610.0;
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Process512NoEvents);

void BM_Process512With1023EventsInReverseOrder(benchmark::State& state)
{
    LoadedWrapper wrapper;
    if (!wrapper.instance) {
        state.SkipWithError("the wrapper did not load");
        return;
    }
    vst3test::EventList events;
    for (int i = 0; i < 1023; ++i)
        events.noteOn(int16(i % 16), int16(i % 128), 0.5f, (1022 - i) / 2);
    for (auto _ : state)
        wrapper.instance->process(kFrames, nullptr, &events);
    state.counters["period_us"] = 11610.0;
    state.SetItemsProcessed(state.iterations() * 1023);
}
BENCHMARK(BM_Process512With1023EventsInReverseOrder);

} // namespace
