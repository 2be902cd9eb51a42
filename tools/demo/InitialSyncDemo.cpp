#include "tools/demo/InitialSyncDemo.h"

#include "framework/resources/testing/ScopedThisBundle.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/BrowserBank.h"
#include "plugin/remote/RemoteSets.h"
#include "plugin/remote/testing/RemoteDeviceRig.h"
#include "tools/demo/ProgressLine.h"
#include "tools/demo/RemoteDeviceDemo.h"

#include <tuple>
#include <utility>

namespace demo {

namespace {
constexpr int kProgressDone = 127;
constexpr double kNsPerMs = 1e6;
constexpr int kTemplate = 3;
constexpr int kBrowserBank = 1; // RAM A
constexpr int kBrowserRow = 5;
// Each wait ends as soon as what it waits for happened.
constexpr uint32_t kWaitMs = 20'000;
constexpr int kPanelPart = 1;
constexpr int kPanelValue = 77;
constexpr int kPageA = 0;
constexpr int kCutoffNumber = 40; // "Filter 1/Cutoff" on page A

// Chooses the template; the records the synthesizer received for it.
int ChooseTemplate(remotetest::RemoteDeviceRig& rig)
{
    const uint32_t before = rig.Engine().TemplateRecordsReceived();
    rig.Device().remoteSets()->setValue(0, kTemplate, true);
    rig.IdleUntil([&] { return rig.Engine().TemplateRecordsReceived() >= before + CRemoteSets::kRecords; }, kWaitMs);
    return int(rig.Engine().TemplateRecordsReceived() - before);
}

// Chooses a row of RAM A in browser 0; the edit buffer of the panel part
// (part 1) as the synthesizer holds it.
std::string LoadFromBrowser(remotetest::RemoteDeviceRig& rig, const std::string& wanted)
{
    CRemoteDevice& device = rig.Device();
    device.getParameter("Multi Parameters/Panel Part")->setListIndex(0, 0, false);
    device.browserBank(0)->setListIndex(0, rig.DeviceBankEntry(kBrowserBank), true);
    device.browserTable(0)->setValue(0, kBrowserRow, true);
    rig.IdleUntil([&] { return rig.EnginePatchName(sim::PatchMemory::kEditBuffers, 0) == wanted; }, kWaitMs);
    return rig.EnginePatchName(sim::PatchMemory::kEditBuffers, 0);
}
// Turns the filter cutoff of part 2 on the synthesizer's panel to a value
// it does not have; that value and the one the model then shows.
std::pair<int, int> PanelEdit(remotetest::RemoteDeviceRig& rig)
{
    CParameter* cutoff = rig.Device().getParameter("Filter 1/Cutoff");
    if (!cutoff)
        return {-1, -1};
    const int value = cutoff->getValue(kPanelPart) == kPanelValue ? kPanelValue + 1 : kPanelValue;
    if (!rig.Engine().PanelEdit(kPageA, kPanelPart, kCutoffNumber, uint8_t(value)))
        return {value, -1};
    rig.IdleUntil([&] { return cutoff->getValue(kPanelPart) == value; }, kWaitMs);
    return {value, cutoff->getValue(kPanelPart)};
}
} // namespace

InitialSyncResult ShowInitialSync(std::FILE* out)
{
    InitialSyncResult result;
    if (!InstallRemoteResources()) {
        std::fprintf(out, "initial sync: the definitions could not be installed\n");
        return result;
    }
    Morvex::IO::test::ScopedThisBundle bundle(kRemoteBundle);
    // The first connection to the synthesizer: whatever an earlier step
    // cached of its banks goes, so the whole synchronisation runs here.
    remotetest::RemoteDeviceRigOptions options;
    options.seedBankCaches = false;
    remotetest::RemoteDeviceRig rig(options);
    if (!rig.Ready()) {
        std::fprintf(out, "initial sync: the synthesizer was not found\n");
        return result;
    }
    remotetest::InitialSyncReport report;
    {
        ProgressLine line(out);
        report = rig.RunInitialSync(120'000, [&](int progress) {
            line.Show("synchronising the banks", 100.0 * progress / kProgressDone);
        });
    }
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

    result.templateRecords = ChooseTemplate(rig);
    std::fprintf(out, "remote template %d: %d records received by the synthesizer\n", kTemplate,
                 result.templateRecords);
    result.bankPatch = rig.EnginePatchName(kBrowserBank, kBrowserRow);
    result.browserPatch = LoadFromBrowser(rig, result.bankPatch);
    std::fprintf(out, "browser patch: '%s' in the synthesizer's edit buffer of part 1\n", result.browserPatch.c_str());

    std::tie(result.panelSent, result.panelValue) = PanelEdit(rig);
    std::fprintf(out, "panel edit: Filter 1/Cutoff of part %d turned to %d on the synthesizer, the model shows %d\n",
                 kPanelPart + 1, result.panelSent, result.panelValue);

    result.ok = result.panelSent >= 0 && result.panelValue == result.panelSent && report.connected && report.finished && result.status == 0 && result.banksEqual &&
                result.progress == kProgressDone && result.version == rig.FirmwareVersion() &&
                result.templateRecords == CRemoteSets::kRecords && !result.bankPatch.empty() &&
                result.browserPatch == result.bankPatch;
    return result;
}

} // namespace demo
