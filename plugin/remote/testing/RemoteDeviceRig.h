#pragma once
// Test, demo and benchmark support: a remote device on the full-stack rig.
// The simulated synthesizer runs the vendor protocol and the SysEx engine
// behind the real kernel driver, the outside MIDI driver serves its sound
// engine's interface, the audio server's activation configures it, and the
// program's device registry (library build) lists it. The remote device
// claims it from that registry and talks to it through the real device link
// (`TalvoDeviceObject`, `PluginMIDIConnection`, the driver's bridge).
//
// The synthesizer's flash carries the firmware version the plug-in requires
// (the simulated default is an older one, which would give status 6), its
// RAM banks patches named after their place, and its ROM banks the images
// of a firmware package that is also installed where the repository reads
// it (unless asked not to: then the ROM banks have nothing to come from);
// the repository's caches of its RAM banks are seeded unless asked not to.
//
// The caller installs the model's definitions into the plug-in bundle and
// makes it the current bundle, under a temporary root, before building one.
// The program defines LockGlobalSemaphore/UnLockGlobalSemaphore.
#include "device/registry/TalvoDeviceManager.h"
#include "plugin/remote/RemoteDevice.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/PeriodicStep.h"
#include "sim/talvo/SysExEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace remotetest {

struct RemoteDeviceRigOptions {
    int model = 0; // row of the product-variant table
    bool installFirmwarePackage = true;
    // The text the synthesizer reports as its firmware version; empty: the
    // version the plug-in requires.
    std::string firmwareVersion;
    // The repository's caches of the synthesizer's RAM banks are seeded, so
    // that the device connects as on the plug-in's second opening (CRCs
    // checked, no slot read); false: the first connection, with the full
    // initial synchronisation of the banks.
    bool seedBankCaches = true;
};

// How the initial synchronisation went.
struct InitialSyncReport {
    bool connected = false;
    bool finished = false;     // the initial sync ended, the progress at 127
    int lowestProgress = 127;  // the lowest sync progress seen on the way
    uint64_t virtualNs = 0;    // from the connection to the end
    uint64_t wallNs = 0;
    int ticks = 0;             // idle ticks of 10 ms
};

class RemoteDeviceRig {
public:
    static constexpr uint32_t kTickMs = 10;

    explicit RemoteDeviceRig(const RemoteDeviceRigOptions& options = {});
    ~RemoteDeviceRig();
    RemoteDeviceRig(const RemoteDeviceRig&) = delete;
    RemoteDeviceRig& operator=(const RemoteDeviceRig&) = delete;

    // Runs the remote device's idle step every 10 ms of virtual time (and
    // its UI update after it) until `done`; false after `timeoutMs`.
    bool IdleUntil(const std::function<bool()>& done, uint32_t timeoutMs);
    // Idles until the device is connected, then until the initial sync
    // ends; `progress` (when given) hears the sync progress (0 to 127) at
    // every idle step.
    InitialSyncReport RunInitialSync(uint32_t timeoutMs = 120'000, const std::function<void(int)>& progress = {});

    // Every slot of every device bank of the repository holds what the
    // engine holds there; `mismatch` (when given) names the first that does
    // not.
    bool BanksEqualEngine(std::string* mismatch = nullptr);
    int DeviceBankCount();
    // The entry of the libraries-and-banks list that is the synthesizer's
    // bank `bank`; -1 when there is none.
    int DeviceBankEntry(int bank);
    // The name of the engine's patch (bank 0: the part's edit buffer).
    std::string EnginePatchName(int bank, int program);

    // The status code the model shows ("SystemStatus/Error").
    int StatusCode();
    std::string Text(const std::string& path);

    sim::rig::FullStackRig& Rig() { return *mRig; }
    sim::SysExEngine& Engine() { return *mEngine; }
    CRemoteDevice& Device() { return *mDevice; }
    TalvoDeviceManager& Registry() { return *mRegistry; }
    bool Ready() const { return mReady; }
    // The text the synthesizer was given as its firmware version.
    const std::string& FirmwareVersion() const { return mFirmwareVersion; }

private:
    std::unique_ptr<sim::rig::FullStackRig> mRig;
    std::unique_ptr<sim::rig::AudioServerActivation> mActivation;
    std::shared_ptr<sim::SysExEngine> mEngine;
    std::unique_ptr<TalvoDeviceManager> mRegistry;
    std::unique_ptr<CRemoteDevice> mDevice;
    CRepository* mRepository = nullptr; // the device's
    std::string mFirmwareVersion;
    bool mReady = false;
    std::unique_ptr<sim::rig::PeriodicStep> mIdle; // the plug-in's idle timer
};

} // namespace remotetest
