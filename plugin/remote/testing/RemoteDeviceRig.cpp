/*
 * Brings up a simulated synthesizer, driver, audio server and registry, lets a remote device claim
 * the synthesizer, and compares what the two hold. The constructor works in a fixed order and
 * returns early when the engine, driver or registry stage fails; mReady then stays false and the
 * idle functions report failure at once. Afterwards virtual time passes through mIdle, whose step
 * drives the device while a caller's condition is awaited. The comparisons read the repository
 * through a raw pointer into the device and the engine through WithMemory.
 */
#include "plugin/remote/testing/RemoteDeviceRig.h"
#include "platform/system/testing/SetupStep.h"

#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/resources/Resource.h"
#include "platform/system/HostClock.h"
#include "plugin/model/Parameter.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/RepositoryNodeDescr.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/remote/testing/RigSynthesizer.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace remotetest {

namespace {

constexpr int kProgressDone = 127;
constexpr uint32_t kConnectTimeoutMs = 5000;
// Single-dump layout: record bytes 0-255 at dump byte 9, 256-511 at 266.
constexpr size_t kFirstHalfAt = 9;
// The first half ends at byte 264, so byte 265 lies between the halves and is left out of the
// comparison.
constexpr size_t kSecondHalfAt = 266;
constexpr size_t kHalf = 256;

} // namespace

RemoteDeviceRig::RemoteDeviceRig(const RemoteDeviceRigOptions& options)
{
    const TalvoDeviceDefinition& model = kTalvoDeviceDefinitions[options.model];
    auto repository = std::make_unique<CRepository>();
    // Kept before ownership moves into the device; valid only as long as mDevice lives.
    mRepository = repository.get();
    mDevice = std::make_unique<CRemoteDevice>(std::move(repository));
    // The device must exist by now, because an empty option takes the version from it.
    mFirmwareVersion = options.firmwareVersion.empty() ? mDevice->getVersionString() : options.firmwareVersion;

    mRig = std::make_unique<sim::rig::FullStackRig>(RigForPreparedSynthesizer());
    RigSynthesizerOptions synth;
    synth.ramBanks = int(model.mNumRAMBanks);
    synth.romBanks = int(model.mNumROMBanks);
    synth.parts = int(model.mNumParts);
    synth.firmwareVersion = mFirmwareVersion;
    synth.installFirmwarePackage = options.installFirmwarePackage;
    synth.seedBankCaches = options.seedBankCaches;
    Morvex::IO::Resource definitions("XML", model.mRemoteDeviceFile);
    // Without the resource the definitions stay empty, and PrepareRigSynthesizer then loads none.
    if (definitions.IsOpen() && definitions.GetMemory())
        synth.definitions.assign(reinterpret_cast<const char*>(definitions.GetMemory()),
                                 size_t(definitions.GetMemorySize()));
    mEngine = PrepareRigSynthesizer(*mRig, synth);
    if (!mEngine)
        return;
    // The engine is in place before the synthesizer is plugged, so the driver meets a prepared
    // one.
    if (!mRig->StartMidiDriver() || !mRig->PlugSynthesizer(1))
        return;
    mActivation = std::make_unique<sim::rig::AudioServerActivation>(JvChannelSettings{48000, 6, 24, 2, 24, 0});

    mRegistry = std::make_unique<TalvoDeviceManager>();
    if (!mRegistry->Initialize("remote device rig", "1.0"))
        return;
    if (!mRig->RunUntil([&] {
            mRegistry->Idle();
            return mRegistry->GetChange() > 0 && !mRegistry->CopyDeviceList().empty();
        },
                        kConnectTimeoutMs))
        return;

    mDevice->setDeviceDefinition(&model);
    mDevice->setNumInputs(long(model.mNumInputs));
    mDevice->setNumOutputs(long(model.mNumOutputs));
    mDevice->setDeviceManager(mRegistry.get());
    mDevice->init();
    mIdle = std::make_unique<sim::rig::PeriodicStep>(*mRig, kTickMs, [this] {
        mDevice->idle();
        mDevice->updateUI();
    });
    // Set last: without a device object after init, the rig counts as not ready.
    mReady = mDevice->deviceObject() != nullptr;
}

RemoteDeviceRig::~RemoteDeviceRig()
{
    // The device holds a plain pointer to the registry, so it is closed and freed first. mRig is
    // declared first and so goes last, after the members that use it.
    if (mDevice)
        mDevice->closeHardwareInterface();
    mDevice.reset();
    mRegistry.reset();
    mActivation.reset();
}

bool RemoteDeviceRig::IdleUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    // mReady is tested first because mIdle is null after an early return of the constructor.
    return mReady && mIdle->RunUntil(done, timeoutMs);
}

InitialSyncReport RemoteDeviceRig::RunInitialSync(uint32_t timeoutMs, const std::function<void(int)>& heard)
{
    InitialSyncReport report;
    // Connecting has its own limit of 5000 ms; timeoutMs counts for the synchronisation alone.
    report.connected = IdleUntil([&] { return mDevice->isHardwareConnected(); }, kConnectTimeoutMs);
    if (!report.connected)
        return report;
    // May be null; then the sync flag alone decides the end and lowestProgress stays at 127.
    CParameter* progress = mDevice->getParameter("TalvoControl/SyncProgress");
    const uint64_t virtualStart = mRig->Now();
    const auto wallStart = std::chrono::steady_clock::now();
    const uint64_t ticksBefore = mIdle->Steps();
    report.finished = IdleUntil(
        [&] {
            if (progress) {
                report.lowestProgress = std::min(report.lowestProgress, progress->getListIndex(0));
                if (heard)
                    heard(progress->getListIndex(0));
            }
            // Both must hold: an inactive sync with the progress still at 90 keeps idling.
            return !mDevice->isInitialSyncActive() && (!progress || progress->getListIndex(0) == kProgressDone);
        },
        timeoutMs);
    // Taken after a timeout too, so `finished` tells whether the times cover a whole sync.
    report.virtualNs = mRig->Now() - virtualStart;
    report.wallNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                   wallStart)
                                 .count());
    report.ticks = int(mIdle->Steps() - ticksBefore);
    return report;
}

int RemoteDeviceRig::DeviceBankCount()
{
    CTalvoBanksLocation* banks = mRepository->getDeviceBanks();
    return banks ? int(banks->getBanks().size()) : 0;
}

int RemoteDeviceRig::DeviceBankEntry(int bank)
{
    int size = 0;
    uint64_t counter = 0;
    platform::test::RequireStep(mRepository->getRepListSize(RepositoryLists::kBanks, size, counter), "getRepListSize");
    for (int index = 0; index < size; ++index) {
        _RepositoryNodeDescr descr;
        platform::test::RequireStep(mRepository->getRepListEntry(RepositoryLists::kBanks, 0, index, descr), "getRepListEntry");
        // getBankNum is asked only of device banks; the result is the place in the list, not the
        // bank number.
        if (descr.node && descr.node->isDeviceBank() && descr.node->getBankNum() == bank)
            return index;
    }
    return -1;
}

std::string RemoteDeviceRig::EnginePatchName(int bank, int program)
{
    return mEngine->WithMemory([&](sim::PatchMemory& memory) {
        const auto record = memory.Read(bank, program);
        return record ? sim::PatchName(*record) : std::string();
    });
}

bool RemoteDeviceRig::BanksEqualEngine(std::string* mismatch)
{
    CTalvoBanksLocation* banks = mRepository->getDeviceBanks();
    // Without this, an empty bank list would pass the loops unchecked and count as equal.
    if (!banks || banks->getBanks().empty()) {
        if (mismatch)
            *mismatch = "no device banks";
        return false;
    }
    for (CTalvoBank* bank : banks->getBanks())
        for (int program = 0; program < CTalvoBank::kSlots; ++program) {
            const std::optional<sim::PatchRecord> held =
                mEngine->WithMemory([&](sim::PatchMemory& memory) { return memory.Read(bank->getBankNum(), program); });
            CSinglePatchNode* slot = bank->getSlot(program);
            // The size must reach 266 + 256 = 522 bytes before either memcmp reads the dump.
            const bool equal = held && slot && slot->isInitialized() &&
                               size_t(slot->getSize()) >= kSecondHalfAt + kHalf &&
                               std::memcmp(slot->getMemory() + kFirstHalfAt, held->data(), kHalf) == 0 &&
                               std::memcmp(slot->getMemory() + kSecondHalfAt, held->data() + kHalf, kHalf) == 0;
            if (!equal) {
                // A slot that is initialized but too short, or has no engine record, is reported
                // as differing.
                if (mismatch)
                    *mismatch = "bank " + std::to_string(bank->getBankNum()) + " program " + std::to_string(program) +
                                (slot && slot->isInitialized() ? " differs" : " not synchronised");
                return false;
            }
        }
    return true;
}

int RemoteDeviceRig::StatusCode()
{
    CParameter* status = mDevice->getParameter("SystemStatus/Error");
    return status ? status->getListIndex(0) : -1;
}

std::string RemoteDeviceRig::Text(const std::string& path)
{
    CParameter* parameter = mDevice->getParameter(path);
    return parameter ? parameter->getDisplayText(0) : std::string();
}

} // namespace remotetest
