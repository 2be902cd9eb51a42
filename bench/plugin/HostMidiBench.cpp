// The plug-in's real-time block without the device: processEvents with 64
// host events, then the process call with the clock decision from the host's
// time information and the clocks of the block.
#include "plugin/shell/AudioProcessor.h"
#include "plugin/shell/testing/QuietHost.h"

#include "platform/vst2/testing/VstTestHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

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

    vst2test::EventBlock events;
    for (int i = 0; i < 64; ++i) {
        events.addMidi(i * 4, static_cast<uint8_t>((i % 8 == 7 ? 0xD0 : 0x90) | (i % 16)), 60, 100);
    }
    VstEvents* list = events.events();
    std::vector<float> buffer(6 * 256);
    float* outputs[6];
    for (int c = 0; c < 6; ++c) {
        outputs[c] = buffer.data() + c * 256;
    }
    VstTimeInfo& time = shelltest::quietHostTime();
    time = VstTimeInfo{};
    time.tempo = 120.0;
    time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
    for (auto _ : state) {
        processor->processEvents(list);
        processor->processAudio(nullptr, outputs, 256, true);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    benchmark::DoNotOptimize(model.mMessages);
}
BENCHMARK(BM_ProcessEvents64AndBlock);

} // namespace
