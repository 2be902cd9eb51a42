#pragma once
// The demo's repository part: the patch repository mirrors the simulated
// synthesizer's banks over the whole stack (a device link on the full-stack
// rig, the MIDI driver's bridge and the kernel driver to its SysEx engine),
// then mirrors them again from its caches.
#include <functional>

namespace demo {

struct RepositorySyncReport {
    bool settled = false;
    int banks = 0;
    int requested = 0;            // patches requested from an empty root
    int progress = 0;             // sync progress at rest
    int requestedFromCaches = -1; // patches requested once the banks came back
    int progressFromCaches = 0;
};

// Runs both synchronisations under the current file root, on the rig's
// virtual clock; `progress` hears the sync progress (0 to 127) at every idle
// step of the first.
RepositorySyncReport MirrorDeviceBanks(const std::function<void(int)>& progress = {});
// Prints the report. False when it failed.
[[nodiscard]] bool ShowRepositorySync();

} // namespace demo
