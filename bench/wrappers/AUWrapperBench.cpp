// The Audio Unit wrapper's render call: 512 frames on the test core with
// 1,024 events queued before it (notes, note-offs and controllers with
// offsets), all three output buses rendered as a host does; and the same
// with the host's calls that queue 1,016 of those events and eight
// 524-byte SysEx dumps timed too. The block's period at 44.1 kHz is 11.6 ms.
#include "cmake/BuildPaths.h"
#include "platform/audiounit/testing/AUTestHost.h"
#include "platform/system/testing/TempRoot.h"
#include "wrappers/common/testing/TestCore.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr UInt32 kFrames = 512;
constexpr int kEvents = 1024;
constexpr int kDumps = 8;
const char kComponent[] = "/Library/Audio/Plug-Ins/Components/Talvo Control AU.component";

// The host with the wrapper open and initialised on the test core; null
// (the benchmark skipped) when it could not be set up.
std::unique_ptr<autest::AUTestHost> OpenHost(benchmark::State& state)
{
    if (!wrappers::test::InstallBundle(TALVO_AU_BUNDLE_DIR, kComponent) ||
        !wrappers::test::InstallCore(wrappers::test::CoreKind::Test)) {
        state.SkipWithError("the bundles could not be installed");
        return nullptr;
    }
    wrappers::test::TestCore(true)->config.askTimeWhileProcessing = true;
    wrappers::test::InstallMainBundle({"com.example.BenchHost", "1.0", "Bench Host"});
    auto host = std::make_unique<autest::AUTestHost>();
    if (!host->Open(kComponent) || host->SetMaxFrames(kFrames) != noErr || host->Initialize() != noErr) {
        state.SkipWithError("the component did not open");
        return nullptr;
    }
    autest::HostCallbacks callbacks;
    callbacks.beatAndTempo = callbacks.musicalTime = callbacks.transport = true;
    callbacks.playing = true;
    host->SetHostCallbacks(callbacks);
    return host;
}

void QueueEvents(autest::AUTestHost& host, int count)
{
    for (int i = 0; i < count; ++i)
        host.Midi(i % 3 == 2 ? 0xB0 : 0x90, UInt32(i % 128), i % 3 == 1 ? 0 : 100, UInt32(i % kFrames));
}

void BM_Render512With1024Events(benchmark::State& state)
{
    platform::test::TempRoot root{platform::test::TempRoot::SamePathInProcess{}};
    const std::unique_ptr<autest::AUTestHost> host = OpenHost(state);
    if (!host)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        host->Render(kFrames); // the core's last block out of the ring
        QueueEvents(*host, kEvents);
        state.ResumeTiming();
        host->Render(kFrames);
    }
    state.counters["period_us"] = 1e6 * kFrames / 44100.0;
}
BENCHMARK(BM_Render512With1024Events)->Unit(benchmark::kMicrosecond);

void BM_Queue1016EventsAnd8DumpsThenRender512(benchmark::State& state)
{
    platform::test::TempRoot root{platform::test::TempRoot::SamePathInProcess{}};
    const std::unique_ptr<autest::AUTestHost> host = OpenHost(state);
    if (!host)
        return;
    std::vector<UInt8> dump(524, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    for (auto _ : state) {
        QueueEvents(*host, kEvents - kDumps);
        for (int i = 0; i < kDumps; ++i)
            host->SysEx(dump);
        host->Render(kFrames);
    }
    state.counters["period_us"] = 1e6 * kFrames / 44100.0;
}
BENCHMARK(BM_Queue1016EventsAnd8DumpsThenRender512)->Unit(benchmark::kMicrosecond);

} // namespace
