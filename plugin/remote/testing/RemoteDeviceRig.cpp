#include "plugin/remote/testing/RemoteDeviceRig.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/io/Directory.h"
#include "framework/io/File.h"
#include "platform/system/HostClock.h"
#include "plugin/model/Parameter.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/RepositoryNodeDescr.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/storage/RepositoryFolders.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/PatchRecord.h"
#include "sim/talvo/VendorProtocol.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace remotetest {

namespace {

namespace clk = platform::clock;

constexpr int kFirstRomFlashBank = 192;
constexpr int kFirstRomImage = 64; // product image bank 'P' 64 is flash bank 192
constexpr int kProgressDone = 127;
constexpr uint32_t kConnectTimeoutMs = 5000;
// Single-dump layout: record bytes 0-255 at dump byte 9, 256-511 at 266.
constexpr size_t kFirstHalfAt = 9;
constexpr size_t kSecondHalfAt = 266;
constexpr size_t kHalf = 256;

sim::rig::RigOptions Threads()
{
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    options.plugSynthesizer = false;
    return options;
}

// A patch of the current level named after its place.
sim::PatchRecord NamedPatch(int bank, int program)
{
    sim::PatchRecord record{};
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = uint8_t((i * 7 + size_t(bank * 128 + program)) & 0x7F);
    record[0] = 12;
    sim::SetPatchName(record, "Rig " + std::to_string(bank) + "-" + std::to_string(program));
    return record;
}

// Flash image n of the ROM banks: two per bank, 64 patches each.
std::string RomImage(int n)
{
    std::string image;
    for (int record = 0; record < sim::kPrograms / 2; ++record) {
        const sim::PatchRecord patch = NamedPatch(sim::PatchMemory::kFirstRomBank + n / 2, (n % 2) * 64 + record);
        image.append(reinterpret_cast<const char*>(patch.data()), patch.size());
    }
    return image;
}

// The firmware package with the ROM banks' images.
std::string RomPackage(const std::vector<std::string>& romImages)
{
    talvo::test::ProductImageBuilder image;
    for (size_t n = 0; n < romImages.size(); ++n)
        image.AddBank('P', kFirstRomImage + int(n), romImages[n]);
    talvo::test::FirmwarePackageBuilder package;
    package.AddEntry("tzn.bin", image.Bytes());
    return package.Bytes();
}

bool Install(const std::string& bytes)
{
    const std::string path = RepositoryFolders::kFirmwarePackage;
    if (!Morvex::IO::Directory::Create(path.substr(0, path.rfind('/') + 1).c_str()))
        return false;
    Morvex::IO::File file(RepositoryFolders::kFirmwarePackage, Morvex::IO::File::kModeWrite);
    return file.Write(bytes.data(), bytes.size()) && file.Close();
}

} // namespace

RemoteDeviceRig::RemoteDeviceRig(const RemoteDeviceRigOptions& options)
{
    const TalvoDeviceDefinition& model = kTalvoDeviceDefinitions[options.model];
    auto repository = std::make_unique<CRepository>();
    mRepository = repository.get();
    mDevice = std::make_unique<CRemoteDevice>(std::move(repository));
    mFirmwareVersion = options.firmwareVersion.empty() ? mDevice->getVersionString() : options.firmwareVersion;

    const int romBanks = int(model.mNumROMBanks);
    std::vector<std::string> romImages;
    for (int n = 0; n < 2 * romBanks; ++n)
        romImages.push_back(RomImage(n));
    if (options.installFirmwarePackage && !Install(RomPackage(romImages)))
        return;

    mRig = std::make_unique<sim::rig::FullStackRig>(Threads());
    sim::Synthesizer& synth = mRig->Synth();
    auto vendor = sim::VendorProtocol::Install(synth);
    vendor->WithFlash([&](sim::FlashMemory& flash) {
        sim::FactoryContent content;
        content.info.serial = "DR000000042"; // D R: a Talvo ZN
        content.info.name = "Rig";
        content.version = mFirmwareVersion;
        content.WriteTo(flash);
        flash.LoadBanks([&](int bank) {
            const int n = bank - kFirstRomFlashBank;
            return n >= 0 && n < int(romImages.size()) ? reinterpret_cast<const uint8_t*>(romImages[size_t(n)].data())
                                                       : nullptr;
        });
        return true;
    });
    sim::SysExOptions engineOptions;
    engineOptions.romBanks = romBanks;
    engineOptions.parts = int(model.mNumParts);
    engineOptions.firmwareVersion = mFirmwareVersion;
    mEngine = sim::SysExEngine::Install(synth, vendor, engineOptions);
    mEngine->WithMemory([](sim::PatchMemory& memory) {
        for (int bank = 1; bank <= sim::PatchMemory::kRamBanks; ++bank)
            for (int program = 0; program < sim::kPrograms; ++program)
                memory.Write(bank, program, NamedPatch(bank, program));
        return true;
    });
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
    mReady = mDevice->deviceObject() != nullptr;
}

RemoteDeviceRig::~RemoteDeviceRig()
{
    if (mDevice)
        mDevice->closeHardwareInterface();
    mDevice.reset();
    mRegistry.reset();
    mActivation.reset();
}

bool RemoteDeviceRig::IdleUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    if (!mReady)
        return false;
    if (mNextTick == 0)
        mNextTick = mRig->Now();
    return mRig->RunUntil(
        [&] {
            if (mRig->Now() >= mNextTick) {
                mNextTick += uint64_t(kTickMs) * clk::kNsPerMs;
                mDevice->idle();
                mDevice->updateUI();
            }
            return done();
        },
        timeoutMs);
}

InitialSyncReport RemoteDeviceRig::RunInitialSync(uint32_t timeoutMs)
{
    InitialSyncReport report;
    report.connected = IdleUntil([&] { return mDevice->isHardwareConnected(); }, kConnectTimeoutMs);
    if (!report.connected)
        return report;
    CParameter* progress = mDevice->getParameter("TalvoControl/SyncProgress");
    const uint64_t virtualStart = mRig->Now();
    const auto wallStart = std::chrono::steady_clock::now();
    const uint64_t ticksBefore = mNextTick;
    report.finished = IdleUntil(
        [&] {
            if (progress)
                report.lowestProgress = std::min(report.lowestProgress, progress->getListIndex(0));
            return !mDevice->isInitialSyncActive() && (!progress || progress->getListIndex(0) == kProgressDone);
        },
        timeoutMs);
    report.virtualNs = mRig->Now() - virtualStart;
    report.wallNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                   wallStart)
                                 .count());
    report.ticks = int((mNextTick - ticksBefore) / (uint64_t(kTickMs) * clk::kNsPerMs));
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
    mRepository->getRepListSize(RepositoryLists::kBanks, size, counter);
    for (int index = 0; index < size; ++index) {
        _RepositoryNodeDescr descr;
        mRepository->getRepListEntry(RepositoryLists::kBanks, 0, index, descr);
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
            const bool equal = held && slot && slot->isInitialized() &&
                               size_t(slot->getSize()) >= kSecondHalfAt + kHalf &&
                               std::memcmp(slot->getMemory() + kFirstHalfAt, held->data(), kHalf) == 0 &&
                               std::memcmp(slot->getMemory() + kSecondHalfAt, held->data() + kHalf, kHalf) == 0;
            if (!equal) {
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
