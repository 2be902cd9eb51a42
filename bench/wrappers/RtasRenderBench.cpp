// The RTAS effect process's render call over the real plug-in core: 512
// frames with 1,024 host MIDI events queued for the block (the wrapper's
// whole event block), the library and the process in this program.
#include "platform/carbon/CarbonEvents.h"
#include "platform/rtas/PlugInLibrary.h"
#include "platform/rtas/testing/TestHostMidi.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "wrappers/rtas/PlugInIdentity.h"
#include "wrappers/rtas/TemplateNoUIGroup.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int32_t kFrames = 512;
constexpr int kEvents = 1024;

void RenderAudio512With1024Events(benchmark::State& state)
{
    platform::test::TempRoot root;
    talvo::test::InstallTalvoControlBundle();
    StorePlugInIdentity("Morvex Music", "Talvo ZN Mirel", kRtasProductID, 6, kIdentityMidiInput | kIdentityCategory);
    rtastest::CTestHostMidi midi;
    SRtasHostContext host{&midi,
                          [](void* h, int32_t) -> CHostMidiInterface* { return static_cast<rtastest::CTestHostMidi*>(h); },
                          nullptr, nullptr, nullptr, nullptr};
    CreateRtasPlugIn(&host, NewTemplateNoUIGroup);
    SRtasCall make;
    make.number = 44100.0;
    make.value = kFrames;
    if (DispatchRtasSelector(kRtasNewProcess, &make) != kRtasNoErr) {
        state.SkipWithError("no process");
        return;
    }

    std::vector<std::vector<float>> buffers(8, std::vector<float>(kFrames, 0.0f));
    std::vector<float*> inputs{buffers[0].data(), buffers[1].data()};
    std::vector<float*> outputs;
    for (size_t c = 2; c < 8; ++c)
        outputs.push_back(buffers[c].data());
    SRtasCall render;
    render.process = make.process;
    render.inputs = inputs.data();
    render.outputs = outputs.data();
    render.value = kFrames;
    // The first block reports the block size; the idle tick (0.03 s, on the
    // real clock here) readies the core.
    if (DispatchRtasSelector(kRtasRender, &render) != kRtasNoErr) {
        state.SkipWithError("the first block was refused");
        return;
    }
    // The loop runs until its time-out: its answer says only that it ran out.
    (void)RunCurrentEventLoop(0.1);

    std::vector<SHostMidiPacket> packets;
    for (int i = 0; i < kEvents; ++i)
        packets.push_back(rtastest::CTestHostMidi::Packet(i % kFrames, i % 2 ? 0x80 : 0x90, 60 + i % 12, 100));
    midi.SetInput(packets);
    for (auto _ : state) {
        if (DispatchRtasSelector(kRtasRender, &render) != kRtasNoErr) {
            state.SkipWithError("a block was refused");
            break;
        }
        benchmark::DoNotOptimize(buffers[2][0]);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    SRtasCall remove;
    remove.process = make.process;
    if (DispatchRtasSelector(kRtasDeleteProcess, &remove) != kRtasNoErr)
        state.SkipWithError("the process was not deleted");
    CloseRtasPlugIn();
    FreePlugInIdentity();
}
BENCHMARK(RenderAudio512With1024Events)->Unit(benchmark::kMicrosecond);

} // namespace
