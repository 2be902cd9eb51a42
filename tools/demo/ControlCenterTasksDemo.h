#pragma once
// The demo's Control Center part: the application's device object on the
// real kernel driver and the simulated synthesizer in update mode backs the
// synthesizer up into a backup file below the demo root, restores it,
// installs the release package with its progress steps and reboots it.
#include <cstdio>
#include <string>

namespace demo {

struct ControlCenterTasksResult {
    bool ok = false;
    std::string backupPath;
    unsigned long backupBytes = 0;
    int backupResult = -1;
    int banksMatchingMemory = -1; // bank images the backup read from the synthesizer, all equal to its memory
    int restoreResult = -1;
    int installResult = -1;
    bool rebooted = false; // back in normal operation
};

// Prints lines starting "control center:". `package` is the firmware package
// installed (empty: the release package with every bank).
ControlCenterTasksResult ShowControlCenterTasks(std::FILE* out = stdout, const std::string& package = {});

} // namespace demo
