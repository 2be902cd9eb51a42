// The six device tasks: backup, restore, installation, ROM bank burn (with
// the service mode's library export), factory restore and device name.
#include "controlcenter/tasks/DeviceTasks.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/device/TalvoZNDevice.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "controlcenter/tasks/TaskSupport.h"
#include "framework/io/File.h"
#include "framework/io/Path.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Sleep.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"
#include "plugin/util/DebugLog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "plugin/util/StepLog.h"

using namespace cctask;

namespace {

constexpr const char* kPathParameter = "ControlCenter/TalvoZN/BackupRestorePath";

// The model image of a product, or null.
Morvex::IO::IFF* ImageOf(ControlCenterApp* app, int product)
{
    if (product < 0 || product >= kNumProducts)
        return nullptr;
    return app->GetFirmwares().mModels[product].mImage;
}

// The flash files an export did not write, and why, for the user.
class ExportFailures {
public:
    void add(const char* path, const std::string& reason)
    {
        debug("ERROR: the flash file '%s' was not written: %s\n", path, reason.c_str());
        const char* name = std::strrchr(path, '/');
        mNames.push_back(name ? name + 1 : path);
        if (mReason.empty())
            mReason = reason;
    }
    bool empty() const { return mNames.empty(); }
    // "N of M flash files were not written: <names> (<first reason>)."
    std::string text(int total) const
    {
        std::string names;
        for (const std::string& name : mNames)
            names += (names.empty() ? "" : ", ") + name;
        return std::to_string(mNames.size()) + " of " + std::to_string(total) +
               " flash files were not written to the flash folder on your desktop: " + names + " (" + mReason + ").";
    }

private:
    std::vector<std::string> mNames;
    std::string mReason;
};

} // namespace

int CCBackupThread::Run()
{
    debug("CCBackupThread::Run\n");
    const char* path = Text(mApp, kPathParameter);
    debug("Backing up Talvo to '%s'\n", path);
    // The backup streams into a scratch file beside the chosen one, made
    // new under a temporary name of the safe save's (never a file of the
    // user's, whatever its name; one a killed backup left goes with the
    // next save of the file); the whole of it then replaces the chosen file
    // through the one safe save (flushed, renamed over it, its mode and
    // tags kept), so a failed backup leaves an older one intact. Every path
    // the file dialog gives converts.
    char native[PATH_MAX];
    if (!Morvex::IO::Path::ConvertToNativePath(native, path, sizeof native)) {
        debug("ERROR: the backup path '%s' cannot be used\n", path);
        return kTaskFailed;
    }
    const std::string scratch = CFileSave::NewScratch(native);
    if (scratch.empty()) {
        debug("ERROR: no file can be made beside '%s': %s\n", native, std::strerror(errno));
        return kTaskFailed;
    }
    Morvex::IO::File file(scratch.c_str(), Morvex::IO::File::kModeWrite);
    int result = mApp->GetDevice().BackupDevice(&file, ROMBanksOfFamily(mApp));
    const bool opened = file.IsOpen();
    const bool closed = file.Close();
    // The backup checks its file: one that did not close cleanly is lost.
    if (opened && !closed && result == kTaskOK)
        result = kTaskFailed;
    if (result == kTaskOK)
        result = PlaceWhole(scratch, native);
    platform::fs::unlink(scratch.c_str());
    return result;
}

int CCBackupThread::PlaceWhole(const std::string& scratch, const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!CFile::ReadWhole(scratch.c_str(), bytes, kMostBackupBytes)) {
        debug("ERROR: the backup written to '%s' cannot be read back\n", scratch.c_str());
        return kTaskFailed;
    }
    CFileSave save(path);
    if (!save.replace(bytes.data(), bytes.size())) {
        debug("ERROR: the backup could not replace '%s': %s; the file keeps its previous content\n", path.c_str(),
              save.errorText().c_str());
        return kTaskFailed;
    }
    return kTaskOK;
}

int CCRestoreThread::Run()
{
    debug("CCRestoreThread::Run\n");
    const char* path = Text(mApp, kPathParameter);
    debug("Starting restore of Talvo from file '%s'\n", path);
    const int romBanks = ROMBanksOfFamily(mApp);
    const size_t expected = size_t(romBanks) * 65536 + 458848;
    Morvex::IO::File file(path, Morvex::IO::File::kModeRead);
    const size_t size = Morvex::IO::File::GetSize(path);
    if (size == 0)
        return kTaskFileCorrupt;
    const int result = mApp->GetDevice().RestoreDevice(&file, romBanks, size != expected);
    if (result == kTaskOK) {
        mApp->ReadROMBitfield();
        mApp->WriteDevicePreferences();
    }
    debugIfFailed(file.Close(), "Close");
    return result;
}

int CCInstallThread::Run()
{
    debug("CCInstallThread::Run\n");
    InstallFinishedMark finished(mApp);
    TalvoZNDevice& device = mApp->GetDevice();
    Morvex::IO::IFF* image = ImageOf(mApp, device.GetTalvoDeviceIndex());
    if (!image)
        return kTaskFileNotFound;
    UnpackedImage unpacked;
    if (!unpacked.Unpack(image))
        return kTaskFileCorrupt;
    if (mSuperSecretInstallMode)
        unpacked.DropSoundBanks();
    debug("Starting OS installation of Talvo ZN\n");
    char text[256];
    std::snprintf(text, sizeof text, "Updating Talvo ZN (%s) to Version %s",
                  static_cast<const char*>(mApp->GetChosenTalvo().mDeviceName),
                  mApp->GetInstallTargetVersion() ? mApp->GetInstallTargetVersion() : "");
    SetText(mApp, "ControlCenter/TalvoZN/InstallText", text);
    const int result =
        device.InstallFirmware(unpacked.bytes.get(), unpacked.low, unpacked.high, unpacked.present, false);
    FinishInstall(mApp, result, kInstallSucceeded);
    return result;
}

void CCBurnROMThread::MakeExportFile(const uint8_t* half, int flashBank, uint8_t* out)
{
    for (uint32_t k = 0; k < firmware::kRecordsPerBank; ++k) {
        uint8_t* record = out + k * firmware::kRecordBytes;
        record[0] = uint8_t(flashBank - TalvoZNDevice::kFirstROMFlashBank);
        record[1] = uint8_t(k / 256);
        record[2] = uint8_t(k % 256);
        std::memcpy(record + firmware::kRecordSkip, half + k * firmware::kRecordPayload, firmware::kRecordPayload);
    }
}

// What the burn answers (the task result the dispatcher shows), what it
// verifies first, and the test of each row (TasksRig on the rig):
//
// | case                         | kTaskOK only when                                  | else | test |
// |------------------------------|----------------------------------------------------|------|------|
// | burn (any target outside the | the source bank was read whole and the device      | kTaskLostCommunication, kTaskFailed, BurnROMBank's | InstallNameAndBurnRunThroughTheEngine |
// | service mode's bank A)       | burnt it (BurnROMBank's result)                    |      |      |
// | service mode's export        | every flash file of the model's ROM banks (52 on a | kTaskFailed, after a sheet naming | AMarkedRig.TheServiceModesExportIsInstalledBackFromItsFiles, |
// | (target bank A)              | Talvo ZN, 8 on a Mirel) was built and saved whole  | the files not written | AnExportThatDoesNotWriteEveryFileFailsAndNamesTheFilesNotWritten, OperationRules.AMirelsExportAndFilesFitItsFourROMBanks |
// The ROM bitfield and the preferences are refreshed only after kTaskOK.
int CCBurnROMThread::Run()
{
    debug("CCBurnROMThread::Run\n");
    const int source = Value(mApp, "ControlCenter/TalvoZN/ROMSource") - 1;
    const int target = Value(mApp, "ControlCenter/TalvoZN/ROMTarget") - 1;
    debug("Burning: '%s' -> ROM %c\n", Text(mApp, "ControlCenter/TalvoZN/ROMSource"), char('A' + target));
    TalvoZNDevice& device = mApp->GetDevice();
    RepositoryROMBridge& bridge = mApp->GetRepositoryBridge();
    const int romBanks = int(mApp->GetSelectedTalvo().mNumROMBanks);
    std::vector<uint8_t> bank(TalvoZNDevice::kBankImageBytes, 0xFF);

    int result = kTaskOK;
    if (mSuperSecretInstallMode && target == 0) {
        // Every file is tried (the export goes on past one that fails); the
        // task succeeds only when all 52 were written whole, and otherwise
        // fails and names the files that were not (a bank that could not be
        // built, a path that cannot be formed, a file that could not be
        // saved: no "flash" folder on the desktop, a full disk).
        // The model's ROM banks only: a Mirel's flash holds four, and files
        // of the others would be installed back over flash that holds no ROM
        // bank (the installation from files refuses them).
        const int exported = device.ROMBankCount();
        mApp->DisplayProgressText("Exporting Library", "You'll find the flash files on your desktop in the flash folder");
        std::vector<uint8_t> file(kExportFileBytes);
        ExportFailures failures;
        for (int i = 0; i < exported; ++i) {
            mApp->SetProgress(100.0 * i / exported, 0);
            const bool built = bridge.makeROMBank(source + i, bank.data());
            for (int j = 0; j < 2; ++j) {
                const int flashBank = TalvoZNDevice::kFirstROMFlashBank + 2 * i + j;
                char path[64];
                std::snprintf(path, sizeof path, "{DESKTOP}/flash/flash%03d.bin", flashBank);
                char native[1024];
                if (!built) {
                    failures.add(path, "its bank could not be built");
                } else if (!Morvex::IO::Path::ConvertToNativePath(native, path, sizeof native)) {
                    failures.add(path, "the desktop path cannot be formed");
                } else {
                    MakeExportFile(bank.data() + j * TalvoZNDevice::kFlashBankBytes, flashBank, file.data());
                    CFileSave out(native);
                    if (!out.replace(file.data(), file.size()))
                        failures.add(path, out.errorText());
                }
                platform::SleepMs(200);
            }
        }
        if (!failures.empty()) {
            const std::string told = failures.text(2 * exported);
            mApp->DisplayErrorMessage("Exporting Library Failed", told.c_str(), false);
            result = kTaskFailed;
        }
    } else {
        bool read;
        if (source >= 0 && source < TalvoZNDevice::kRAMPatchBanks) {
            mApp->DisplayProgressText("Performing ROM Burn", "Reading patches from Talvo RAM");
            read = device.BackupROMBank(bank.data(), source, true, true) == 0;
        } else if (source >= TalvoZNDevice::kRAMPatchBanks && source < TalvoZNDevice::kRAMPatchBanks + romBanks) {
            mApp->DisplayProgressText("Performing ROM Burn", "Reading patches from Talvo ROM");
            read = device.BackupROMBank(bank.data(), source - TalvoZNDevice::kRAMPatchBanks, false, true) == 0;
        } else {
            read = source >= 0 && bridge.makeROMBank(source, bank.data());
        }
        // A bank that was not read in full is never burnt.
        if (!read) {
            debug("ERROR: the source bank could not be read; nothing burnt\n");
            result = device.TransferStopped() ? kTaskLostCommunication : kTaskFailed;
        } else {
            result = device.BurnROMBank(bank.data(), target);
        }
    }

    mApp->SetProgress(0, 0);
    if (RepoParameter* patches = mApp->GetROMTargetPatches())
        patches->SetBank(-1);
    if (result == kTaskOK) {
        mApp->ReadROMBitfield();
        mApp->WriteDevicePreferences();
    }
    debug("Finished ROM burn\n");
    return result;
}

int CCFactoryRestoreThread::Run()
{
    debug("CCFactoryRestoreThread::Run\n");
    InstallFinishedMark finished(mApp);
    TalvoZNDevice& device = mApp->GetDevice();
    const char* family = device.GetFamilyName();
    // A Talvo ZN2 runs only its own image: it is chosen by product, as the
    // installation does; the Mirel and the Talvo ZN by the family name.
    int product = kProductZN;
    if (std::strcmp(family, "Talvo ZN Mirel") == 0) {
        debug("Updating for TZN Mirel\n");
        product = kProductMirel;
    } else if (device.GetTalvoDeviceIndex() == kProductZN2) {
        debug("Updating for TZN2\n");
        product = kProductZN2;
    } else {
        debug("Updating for TZN\n");
    }
    Morvex::IO::IFF* image = ImageOf(mApp, product);
    if (!image)
        return kTaskFileNotFound;
    SetValue(mApp, "ControlCenter/Tabs/ActiveTab", 2);
    SetValue(mApp, "ControlCenter/TalvoZN/Install", 1);
    mApp->SetInstallText(true);
    UnpackedImage unpacked;
    if (!unpacked.Unpack(image))
        return kTaskFileCorrupt;
    debug("Starting OS installation of Talvo ZN\n");
    const int result =
        device.InstallFirmware(unpacked.bytes.get(), unpacked.low, unpacked.high, unpacked.present, true);
    FinishInstall(mApp, result, "Talvo ZN successfully restored to factory defaults.  Hit OK to reboot device.");
    mApp->WriteDevicePreferences();
    return result;
}

int CCSetNameThread::Run()
{
    debug("CCSetNameThread::Run\n");
    const char* name = mApp->GetDeviceName();
    debug("Setting talvo name to %s\n", name);
    return mApp->GetDevice().SetDeviceName(name) ? kTaskOK : kTaskFailed;
}
