#pragma once
// The demo's initial-synchronisation step: the Talvo ZN remote device
// connects to the simulated synthesizer over the whole stack (device link,
// the outside MIDI driver's bridge, the kernel driver, the SysEx engine) and
// synchronises every device bank.
#include <cstdint>
#include <cstdio>
#include <string>

namespace demo {

struct InitialSyncResult {
    bool ok = false;
    int status = -1;     // the model's status code
    int banks = 0;       // device banks in the repository
    bool banksEqual = false;
    int progress = -1;   // the sync progress at the end
    uint64_t virtualNs = 0;
    uint64_t wallNs = 0;
    std::string version; // the firmware version text read from the synthesizer
    int templateRecords = 0;   // records of remote template 3 the synthesizer received
    std::string browserPatch;  // the browser's patch as the synthesizer's edit buffer holds it
    std::string bankPatch;     // the same slot in the synthesizer's bank
    int panelSent = -1;        // the value turned on the synthesizer's panel
    int panelValue = -1;       // the model's value after that panel edit
};

// Prints the status code, the device banks, the sync progress, a line
// "initial sync" with its virtual and wall time and a line "ZNOS version: ";
// then chooses remote template 3 ("remote template 3: N records received by
// the synthesizer") and loads a patch from the browser ("browser patch: '…'
// in the synthesizer's edit buffer of part 1"); last turns part 2's filter
// cutoff on the synthesizer's panel ("panel edit: … the model shows …").
InitialSyncResult ShowInitialSync(std::FILE* out = stdout);

} // namespace demo
