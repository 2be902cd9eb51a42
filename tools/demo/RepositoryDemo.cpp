/*
 * Mirrors a simulated device's patch banks into a repository twice and counts the patch requests
 * each pass makes. The first pass starts after the simulator's RAM banks are filled and asks the
 * device for patches; removing the location then writes the caches, and adding it again shows how
 * much they spare. Both passes share one repository and one rig, so the order of filling, adding,
 * settling, removing and adding again matters. The printing function turns the resulting report
 * into text and a verdict.
 */
#include "tools/demo/RepositoryDemo.h"

#include "plugin/repository/Repository.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/repository/testing/RepositoryRig.h"
#include "sim/talvo/SysExEngine.h"
#include "tools/demo/ProgressLine.h"

#include <cstdio>
#include <string>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr char kDeviceURL[] = "talvo://ZN0001/4/0";
constexpr int kProgressDone = 127;
constexpr uint32_t kSettleMs = 120'000;

// Patches of the current level, named after their place.
void FillRamBanks(sim::SysExEngine& engine)
{
    engine.WithMemory([](sim::PatchMemory& memory) {
        for (int bank = 1; bank <= sim::PatchMemory::kRamBanks; ++bank)
            for (int program = 0; program < 128; ++program) {
                sim::PatchRecord record{};
                // The mask keeps each byte within seven bits, the range of a SysEx data byte: for
                // program 5, byte 50 gets (150 + 5) & 0x7F = 27.
                for (size_t i = 0; i < record.size(); ++i)
                    record[i] = uint8_t((i * 3 + size_t(bank * 128 + program)) & 0x7F);
                // This replaces a pattern byte, so it has to follow the loop.
                record[0] = 12;
                sim::SetPatchName(record, "Demo " + std::to_string(bank) + "-" + std::to_string(program));
                platform::log::LogIfFailed(memory.Write(bank, program, record), "Write");
            }
        return true;
    });
}

} // namespace

RepositorySyncReport MirrorDeviceBanks(const std::function<void(int)>& progress)
{
    RepositorySyncReport report;
    // Declared before the repository and the rig that build on it, so it is destroyed last.
    CSharedRepository shared;
    CRepository repository(shared);
    RepositoryRig rig(repository);
    if (!rig.Ready()) {
        std::fprintf(stderr, "  the repository's rig is not ready: %s\n", rig.FailedStep());
        return report;
    }
    FillRamBanks(rig.Engine());
    CDeviceLinkRepositoryAdapter& link = rig.Link();
    if (!repository.addLocation("Talvo Banks", kDeviceURL, 0)) {
        std::fprintf(stderr, "  the repository refused the device's banks\n");
        return report;
    }
    report.banks = static_cast<int>(repository.getDeviceBanks()->getBanks().size());
    report.settled = rig.Settle(kSettleMs, progress);
    report.requested = link.count('P');
    report.progress = repository.getSyncProgress();

    platform::log::LogIfFailed(repository.removeLocation("Talvo Banks"), "removeLocation"); // writes the caches
    // The link's count keeps growing over both passes, so the second pass is measured as a
    // difference.
    const int before = link.count('P');
    // A refusal here leaves requestedFromCaches at -1, which the caller's test for 0 rejects.
    if (!repository.addLocation("Talvo Banks", kDeviceURL, 0))
        return report;
    report.settled = rig.Settle() && report.settled;
    report.requestedFromCaches = link.count('P') - before;
    report.progressFromCaches = repository.getSyncProgress();
    return report;
}

bool ShowRepositorySync()
{
    std::printf("\nPatch repository\n");
    RepositorySyncReport report;
    {
        ProgressLine line(stdout);
        // The share is scaled to percent: a progress of 127 shows 100, and 64 shows about 50.4.
        report = MirrorDeviceBanks(
            [&](int progress) { line.Show("mirroring the device banks", 100.0 * progress / kProgressDone); });
    }
    std::printf("  device banks: %d banks, %d patches requested, sync progress %d\n", report.banks, report.requested,
                report.progress);
    std::printf("  again from their caches: %d patches requested, sync progress %d\n", report.requestedFromCaches,
                report.progressFromCaches);
    return report.settled && report.requestedFromCaches == 0;
}

} // namespace demo
