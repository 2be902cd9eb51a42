#pragma once
// Test, demo and benchmark support: the rig's synthesizer made ready for the
// remote model as a real one is. It runs the vendor protocol and the SysEx
// engine; its flash carries the given firmware version (the plug-in
// requires one) and the images of the ROM banks, its RAM banks patches named
// after their place; the firmware package with the same ROM images is
// installed where the repository reads it (unless asked not to: then the ROM
// banks have nothing to come from). The repository's caches of its RAM banks
// are seeded as a synchronisation leaves them, so that the plug-in connects
// as on its second opening (unless asked not to: then any cache of it is
// removed and the first connection reads every RAM slot, the full initial
// synchronisation). Call under a
// temporary root, before the synthesizer is plugged.
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/SysExEngine.h"

#include <memory>
#include <string>

namespace remotetest {

struct RigSynthesizerOptions {
    int ramBanks = sim::PatchMemory::kRamBanks;
    int romBanks = 0;
    int parts = 0;
    std::string firmwareVersion;
    bool installFirmwarePackage = true;
    // The RAM banks' caches written (SeedBankCaches); false: any cache of
    // this synthesizer removed (RemoveBankCaches), for the tests of the full
    // initial synchronisation.
    bool seedBankCaches = true;
    // The model the synthesizer is (a row of the model table): its USB
    // identity and the serial number in its flash.
    int product = 0;
    // The model's definition document, whose map the engine uses to place
    // parameter changes in its edit buffers (empty: none).
    std::string definitions;
};

// The rig for it: real threads, the synthesizer left unplugged until it is
// prepared.
sim::rig::RigOptions RigForPreparedSynthesizer();

// The synthesizer's SysEx engine; null when the firmware package could not
// be installed or the bank caches not seeded (logged).
std::shared_ptr<sim::SysExEngine> PrepareRigSynthesizer(sim::rig::FullStackRig& rig,
                                                        const RigSynthesizerOptions& options);

} // namespace remotetest
