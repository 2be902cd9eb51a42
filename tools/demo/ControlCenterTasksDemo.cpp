#include "tools/demo/ControlCenterTasksDemo.h"
#include "tools/demo/ProgressLine.h"

#include "controlcenter/device/TalvoZNDevice.h"
#include "controlcenter/device/testing/BootLoaderSynthesizer.h"
#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/vendor/testing/RigHarness.h"
#include "framework/iff/IFF.h"
#include "framework/io/Directory.h"
#include "framework/io/File.h"
#include "platform/system/FileRoot.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "sim/talvo/FlashMemory.h"
#include "sim/talvo/VendorProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include "platform/system/Log.h"

namespace demo {

namespace {

// What the application's progress window would show: the headlines and the
// details, each once when it changes.
class Printer : public TalvoZNDeviceObjectProgressListener {
public:
    explicit Printer(std::FILE* out) : mOut(out), mProgress(out) {}
    void DisplayProgress(double percent, double) override
    {
        while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource) {
        }
        mPercent = percent;
        mProgress.Show(Task(), percent);
    }
    void DisplayProgressText(const char* headline, const char* details) override
    {
        if (headline && mHeadline != headline) {
            mHeadline = headline;
            mProgress.End();
            std::fprintf(mOut, "control center:   %s (%.0f %%)\n", headline, mPercent);
        }
        if (details && *details != ' ' && mDetails != details) {
            mDetails = details;
            // On a terminal the details go into the rewriting progress line.
            if (mProgress.Terminal())
                mProgress.Show(Task(), mPercent);
            else
                std::fprintf(mOut, "control center:     %s\n", details);
        }
    }
    void DisplayROMBank(int) override {}
    // Ends an open progress line before the step's own lines.
    void Done() { mProgress.End(); }

private:
    std::string Task() const { return mDetails.empty() ? mHeadline : mHeadline + ": " + mDetails; }

    std::FILE* mOut;
    ProgressLine mProgress;
    std::string mHeadline, mDetails;
    double mPercent = 0;
};

// The backup file's layout: a 32-byte header, the RAM patch banks, the ROM
// banks, a 64-byte tail, the multi banks; each bank image is two of the
// synthesizer's 32 KiB memory banks. RAM and multi bank b are memory banks
// 2b + 2 and 2b + 3, ROM bank j flash banks 192 + 2j and 193 + 2j.
constexpr size_t kHeaderBytes = 32, kTailBytes = 64;
constexpr int kRAMBanks = 4, kMultiBanks = 3;
constexpr int kFirstUserROMFlashBank = 192;

// Compares the banks the backup read from the synthesizer (the RAM, multi
// and user ROM banks; factory ROM banks are built from the repository) with
// the synthesizer's memory. Answers how many bank images matched; -1 when
// the file does not have the backup's size or any bank differs.
int BanksMatchingMemory(const std::string& hostPath, const TalvoZNDevice& device, sim::VendorProtocol& vendor,
                        int romBanks)
{
    std::vector<uint8_t> file;
    {
        std::FILE* in = std::fopen(hostPath.c_str(), "rb");
        if (!in)
            return -1;
        file.resize(TalvoZNDevice::BackupFileSize(romBanks) + 1);
        file.resize(std::fread(file.data(), 1, file.size(), in));
        std::fclose(in);
    }
    if (file.size() != TalvoZNDevice::BackupFileSize(romBanks))
        return -1;
    constexpr size_t kImage = TalvoZNDevice::kBankImageBytes;
    constexpr uint32_t kHalf = sim::FlashMemory::kBankSize;
    static_assert(kImage == 2 * kHalf);
    // (offset in the file, first memory bank) of every image read from the synthesizer.
    std::vector<std::pair<size_t, int>> images;
    const size_t romStart = kHeaderBytes + kRAMBanks * kImage;
    const size_t multiStart = romStart + size_t(romBanks) * kImage + kTailBytes;
    for (int b = 0; b < kRAMBanks; ++b)
        images.emplace_back(kHeaderBytes + b * kImage, 2 * b + 2);
    for (int j = 0; j < romBanks; ++j)
        if (device.ROMBitfieldIsUser(j))
            images.emplace_back(romStart + j * kImage, kFirstUserROMFlashBank + 2 * j);
    for (int m = 0; m < kMultiBanks; ++m)
        images.emplace_back(multiStart + m * kImage, 2 * (kRAMBanks + m) + 2);
    return vendor.WithFlash([&](sim::FlashMemory& flash) {
        for (const auto& [offset, bank] : images)
            for (int half = 0; half < 2; ++half) {
                const std::span<const uint8_t> memory = flash.Bank(bank + half);
                if (memory.size() != kHalf ||
                    !std::equal(memory.begin(), memory.end(), file.begin() + offset + half * kHalf))
                    return -1;
            }
        return int(images.size());
    });
}

} // namespace

ControlCenterTasksResult ShowControlCenterTasks(std::FILE* out, const std::string& package)
{
    ControlCenterTasksResult result;
    // The backup is kept below the demo's root; the rig's harness works in
    // a sandbox of its own.
    const auto documents = [] {
        const char* home = std::getenv("HOME");
        return platform::fs::Host(std::string(home ? home : "") + "/Documents/Demo.tznbackup");
    };
    const std::string kept = documents();
    devicetest::RigHarness harness;
    TalvoDeviceInstanceInfo record = ccdevicetest::PlugInBootLoader(harness, "DR000004711", kProductZN, "Demo");
    Printer printer(out);
    TalvoZNDevice device(&printer);
    harness.Settle();
    device.SetActiveDevice(&record, nullptr);
    if (!device.DetectDevice()) {
        std::fprintf(out, "control center: the synthesizer was not found\n");
        return result;
    }
    RepositoryROMBridgeTZN bridge;
    bridge.initialize("DR000004711", 4, 26, "", nullptr, -1, "Talvo ZN (Demo)");
    device.SetROMBridge(&bridge);

    result.backupPath = "{DOCUMENTS}/Demo.tznbackup";
    platform::log::LogIfFailed(Morvex::IO::Directory::Create("{DOCUMENTS}/"), "Create");
    {
        Morvex::IO::File file(result.backupPath.c_str(), Morvex::IO::File::kModeWrite);
        result.backupResult = device.BackupDevice(&file, 26);
        platform::log::LogIfFailed(file.Close(), "Close");
    }
    result.backupBytes = Morvex::IO::File::GetSize(result.backupPath.c_str());
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(kept).parent_path(), ec);
    if (std::filesystem::copy_file(documents(), kept, std::filesystem::copy_options::overwrite_existing, ec))
        result.backupPath = kept;
    printer.Done();
    std::fprintf(out, "control center: backup %s: %lu bytes, result %d\n", result.backupPath.c_str(),
                 result.backupBytes, result.backupResult);
    result.banksMatchingMemory = BanksMatchingMemory(kept, device, *harness.vendor, 26);
    if (result.banksMatchingMemory > 0)
        std::fprintf(out, "control center: backup matches the synthesizer's memory (%d banks read from it)\n",
                     result.banksMatchingMemory);
    else
        std::fprintf(out, "control center: backup DIFFERS from the synthesizer's memory\n");
    {
        Morvex::IO::File file("{DOCUMENTS}/Demo.tznbackup", Morvex::IO::File::kModeRead);
        result.restoreResult = device.RestoreDevice(&file, 26, result.backupBytes != TalvoZNDevice::BackupFileSize(26));
    }
    printer.Done();
    std::fprintf(out, "control center: restore: result %d\n", result.restoreResult);

    const std::string release = package.empty() ? talvo::test::ReleasePackage::Bytes() : package;
    Morvex::IO::IFF reader(release.data(), release.size());
    TalvoZNFirmwares firmwares;
    platform::log::LogIfFailed(TalvoZNDevice::OpenFirmware(&reader, firmwares), "OpenFirmware");
    std::vector<uint8_t> image(TalvoZNDevice::kImageBytes);
    bool present[256];
    int low = 0, high = 0;
    if (TalvoZNDevice::UnpackIFFFirmware(firmwares.mModels[kProductZN].mImage, image.data(), present, low, high)) {
        std::fprintf(out, "control center: installing %s (%d + %d banks)\n", firmwares.mModels[kProductZN].mVersion,
                     low, high);
        result.installResult = device.InstallFirmware(image.data(), low, high, present, false);
    }
    printer.Done();
    if (result.installResult == kTaskOK)
        std::fprintf(out, "control center: Talvo ZN (%s) successfully updated.  Hit OK to reboot device.\n",
                     static_cast<const char*>(record.mDeviceName));
    else
        std::fprintf(out, "control center: installation failed: result %d\n", result.installResult);
    device.Reboot();
    harness.Settle();
    result.rebooted = harness.vendor->Mode() == sim::DeviceMode::Normal;
    printer.Done();
    std::fprintf(out, "control center: rebooted into normal operation: %s\n", result.rebooted ? "yes" : "no");
    device.GetTalvoDeviceObject()->closeDevice();
    // The synthesizer leaves while the rig still runs: a device library of an
    // earlier leg that heard it arrive waits on the rig's clock, which stops
    // with the harness.
    harness.UnplugSynthesizer();
    harness.Settle();
    result.ok = result.backupResult == kTaskOK && result.backupBytes == TalvoZNDevice::BackupFileSize(26) &&
                result.banksMatchingMemory > 0 && result.restoreResult == kTaskOK && result.installResult == kTaskOK && result.rebooted;
    return result;
}

} // namespace demo
