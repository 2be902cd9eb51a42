// The Audio Unit wrapper's render call: 512 frames on the test core with
// 1,024 events queued before it (notes, note-offs and controllers with
// offsets), all three output buses rendered as a host does. The block's
// period at 44.1 kHz is 11.6 ms.
#include "cmake/BuildPaths.h"
#include "platform/audiounit/testing/AUTestHost.h"
#include "platform/system/testing/TempRoot.h"
#include "wrappers/common/testing/TestCore.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr UInt32 kFrames = 512;
constexpr int kEvents = 1024;
const char kComponent[] = "/Library/Audio/Plug-Ins/Components/Talvo Control AU.component";

void BM_Render512With1024Events(benchmark::State& state)
{
    platform::test::TempRoot root{platform::test::TempRoot::SamePathInProcess{}};
    if (!wrappers::test::InstallBundle(TALVO_AU_BUNDLE_DIR, kComponent) ||
        !wrappers::test::InstallCore(wrappers::test::CoreKind::Test)) {
        state.SkipWithError("the bundles could not be installed");
        return;
    }
    wrappers::test::TestCore(true)->config.askTimeWhileProcessing = true;
    wrappers::test::InstallMainBundle({"com.example.BenchHost", "1.0", "Bench Host"});
    autest::AUTestHost host;
    if (!host.Open(kComponent) || host.SetMaxFrames(kFrames) != noErr || host.Initialize() != noErr) {
        state.SkipWithError("the component did not open");
        return;
    }
    autest::HostCallbacks callbacks;
    callbacks.beatAndTempo = callbacks.musicalTime = callbacks.transport = true;
    callbacks.playing = true;
    host.SetHostCallbacks(callbacks);
    for (auto _ : state) {
        state.PauseTiming();
        host.Render(kFrames); // the core's last block out of the ring
        for (int i = 0; i < kEvents; ++i)
            host.Midi(i % 3 == 2 ? 0xB0 : 0x90, UInt32(i % 128), i % 3 == 1 ? 0 : 100, UInt32(i % kFrames));
        state.ResumeTiming();
        host.Render(kFrames);
    }
    state.counters["period_us"] = 1e6 * kFrames / 44100.0;
}
BENCHMARK(BM_Render512With1024Events)->Unit(benchmark::kMicrosecond);

} // namespace
