// The plug-in's real-time block without the device: processEvents with 64
// host events, then the process call with the clock decision from the host's
// time information and the clocks of the block.
#include "plugin/shell/AudioProcessor.h"
#include "plugin/shell/testing/QuietHost.h"

#include "platform/vst2/testing/VstTestHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

void BM_ProcessEvents64AndBlock(benchmark::State& state)
{
    shelltest::CQuietEffect effect;
    COpenResumeGate gate;
    shelltest::CQuietModel model(gate);
    SetupWarnings warnings;
    // Made on another thread: the benchmark's thread is then the host's
    // audio thread, not the plug-in's creating thread.
    std::unique_ptr<CAudioProcessor> processor;
    std::thread([&] { processor = std::make_unique<CAudioProcessor>(effect, model, gate, warnings, 16); }).join();
    gate.beginOpen();
    gate.finishOpen();
    processor->resume();

    shelltest::CQuietBlock block;
    for (auto _ : state) {
        processor->processEvents(block.list);
        processor->processAudio(nullptr, block.outputs, 256, true);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    benchmark::DoNotOptimize(model.mMessages);
}
BENCHMARK(BM_ProcessEvents64AndBlock);

} // namespace
