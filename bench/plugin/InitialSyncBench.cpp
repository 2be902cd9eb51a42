// The remote device's initial synchronisation on the full-stack rig (the
// real device link, MIDI driver bridge, kernel driver and the simulated
// synthesizer's SysEx engine), from the connection to progress 127: with
// the ROM banks taken from the installed firmware package, and on a first
// connection without caches or package, where every ROM patch is asked for
// too. Wall time is the benchmark's time; virtual time is the counter
// "virtual_ms".
#include "cmake/BuildPaths.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/remote/testing/RemoteDeviceRig.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

const char* const kBundle = "/Library/Audio/Plug-Ins/VST/Talvo ZN.vst";
constexpr uint32_t kTimeoutMs = 600'000;

bool InstallDefinitions(platform::test::TempRoot& root)
{
    for (const char* name : {"remotedevice.xml", "remotedeviceMR.xml", "editordevice.xml", "automation.xml",
                             "automationMR.xml"}) {
        std::ifstream in(std::string(TALVO_REMOTE_RESOURCE_SOURCES) + "/" + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        if (!in || !root.WriteFile(std::string(kBundle) + "/Contents/Resources/" + name, bytes.str()))
            return false;
    }
    return true;
}

void InitialSync(benchmark::State& state, bool withPackage)
{
    double virtualMs = 0;
    for (auto _ : state) {
        platform::test::TempRoot root; // no caches: every run is a first connection
        if (!InstallDefinitions(root)) {
            state.SkipWithError("the definitions could not be installed");
            return;
        }
        Morvex::IO::test::ScopedThisBundle bundle(kBundle);
        remotetest::RemoteDeviceRigOptions options;
        options.installFirmwarePackage = withPackage;
        options.seedBankCaches = false;
        remotetest::RemoteDeviceRig rig(options);
        if (!rig.Ready()) {
            state.SkipWithError("the synthesizer was not found");
            return;
        }
        const remotetest::InitialSyncReport report = rig.RunInitialSync(kTimeoutMs);
        if (!report.finished || !rig.BanksEqualEngine()) {
            state.SkipWithError("the initial synchronisation did not finish");
            return;
        }
        state.SetIterationTime(double(report.wallNs) * 1e-9);
        virtualMs += double(report.virtualNs) * 1e-6;
    }
    state.counters["virtual_ms"] = benchmark::Counter(virtualMs, benchmark::Counter::kAvgIterations);
}

void BM_InitialSyncRomFromPackage(benchmark::State& state) { InitialSync(state, true); }
void BM_InitialSyncFirstConnectionNoPackage(benchmark::State& state) { InitialSync(state, false); }

BENCHMARK(BM_InitialSyncRomFromPackage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitialSyncFirstConnectionNoPackage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
