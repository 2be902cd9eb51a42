#include "tools/demo/InitialSyncDemo.h"

#include "framework/resources/testing/ScopedThisBundle.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/testing/RemoteDeviceRig.h"
#include "tools/demo/RemoteDeviceDemo.h"

namespace demo {

namespace {
constexpr int kProgressDone = 127;
constexpr double kNsPerMs = 1e6;
} // namespace

InitialSyncResult ShowInitialSync(std::FILE* out)
{
    InitialSyncResult result;
    if (!InstallRemoteResources()) {
        std::fprintf(out, "initial sync: the definitions could not be installed\n");
        return result;
    }
    Morvex::IO::test::ScopedThisBundle bundle(kRemoteBundle);
    remotetest::RemoteDeviceRig rig;
    if (!rig.Ready()) {
        std::fprintf(out, "initial sync: the synthesizer was not found\n");
        return result;
    }
    const remotetest::InitialSyncReport report = rig.RunInitialSync();
    result.status = rig.StatusCode();
    result.banks = rig.DeviceBankCount();
    result.banksEqual = rig.BanksEqualEngine();
    result.progress = rig.Device().getParameter("TalvoControl/SyncProgress")->getListIndex(0);
    result.virtualNs = report.virtualNs;
    result.wallNs = report.wallNs;
    result.version = rig.Device().getDeviceVersionText();

    std::fprintf(out, "status code: %d\n", result.status);
    std::fprintf(out, "device banks: %d (%s the synthesizer's)\n", result.banks,
                 result.banksEqual ? "equal to" : "NOT equal to");
    std::fprintf(out, "sync progress: from %d to %d\n", report.lowestProgress, result.progress);
    std::fprintf(out, "initial sync: %.0f ms virtual, %.0f ms wall\n", double(result.virtualNs) / kNsPerMs,
                 double(result.wallNs) / kNsPerMs);
    std::fprintf(out, "ZNOS version: %s\n", result.version.c_str());
    result.ok = report.connected && report.finished && result.status == 0 && result.banksEqual &&
                result.progress == kProgressDone && result.version == rig.FirmwareVersion();
    return result;
}

} // namespace demo
