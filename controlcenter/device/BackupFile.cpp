// The device backup file: the RAM banks, the ROM banks, the ROM bitfield
// block, the device name and the multi banks, behind the serial text of the
// device they came from, and the single-bank moves between the device and a
// file or a buffer.
#include "controlcenter/device/TalvoZNDevice.h"

#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "framework/io/File.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kFirstMultiBank = 4;
constexpr int kLastBackedUpMultiBank = 6;
// A file may carry a fourth multi bank, RAM bank 7 (static RAM banks 16 and
// 17); the backup writes three.
constexpr int kLastMultiBank = 7;
constexpr int kFirstRAMHalf = 2;
constexpr unsigned long kROMAddress = 0x200000;
constexpr int kROMBankListOffset = 4;
constexpr size_t kBlockBytes = 32;

// The second characters of one family group; null when the device belongs
// to none.
const char* FamilyGroup(const char* serial)
{
    if (!serial || !serial[0] || !serial[1])
        return nullptr;
    const bool normal = std::strchr("DKPR", serial[1]) != nullptr;
    if (serial[0] == 'D' && normal)
        return "DKPR";
    if (serial[0] == 'D' && (serial[1] == 'S' || serial[1] == 'T'))
        return "ST";
    if (serial[0] == 'E' && normal)
        return "DKPR";
    return nullptr;
}

// A backup or restore ends its task however it ends: the synthesizer's
// progress LED, lit as it began, goes off (as the burn does), and the task's
// pictures stop, also for a file refused or a bank that failed.
class TaskEnd {
public:
    explicit TaskEnd(TalvoZNDevice& device) : mDevice(device) {}
    ~TaskEnd() { mDevice.PostTask(); }
    TaskEnd(const TaskEnd&) = delete;
    TaskEnd& operator=(const TaskEnd&) = delete;

private:
    TalvoZNDevice& mDevice;
};

} // namespace

int TalvoZNDevice::RestoredMultiBanks(uint64_t size, int romBanks)
{
    // The serial block, the RAM and ROM banks, the ROM bitfield and name
    // blocks, then whole multi banks: none (the older form), the three of a
    // backup, or four. One or two is a backup cut at a bank's end, whose
    // missing banks would pass unnoticed; more is not a backup of this
    // model (a larger model's backup has the size of more multi banks).
    const uint64_t fixed = kBlockBytes + uint64_t(kRAMPatchBanks + romBanks) * kBankImageBytes + 2 * kBlockBytes;
    if (size < fixed || (size - fixed) % kBankImageBytes != 0)
        return -1;
    const uint64_t banks = (size - fixed) / kBankImageBytes;
    const uint64_t backedUp = kLastBackedUpMultiBank - kFirstMultiBank + 1;
    return banks == 0 || banks == backedUp || banks == backedUp + 1 ? int(banks) : -1;
}

bool TalvoZNDevice::SameFamilyGroup(const char* deviceSerial, const char* fileSerial)
{
    const char* group = FamilyGroup(deviceSerial);
    return group && fileSerial && fileSerial[0] && fileSerial[1] && std::strchr(group, fileSerial[1]);
}

int TalvoZNDevice::BackupROMBank(uint8_t* buffer, int bank, bool ram, bool start)
{
    if (start)
        PreTask(2);
    bool ok = true;
    for (int h = 0; h < 2; ++h) {
        const int half = 2 * bank + h + (ram ? kFirstRAMHalf : kFirstROMFlashBank);
        ok = ReadHalf(half, buffer + h * kFlashBankBytes, !ram) && ok;
    }
    return ok ? 0 : -1;
}

int TalvoZNDevice::BackupROMBank(Morvex::IO::File* file, int bank, bool ram)
{
    debug("%s called\n", "BackupROMBank");
    if (!mReady)
        return kTaskLostCommunication;
    if (!file)
        return debug("backupROMBank: File is NULL\n"), kTaskFailed;
    if (!file->IsOpen())
        return debug("backupROMBank: File was not opened\n"), kTaskFailed;
    std::vector<uint8_t> buffer(kBankImageBytes, 0xFF);
    if (BackupROMBank(buffer.data(), bank, ram, false) != 0) {
        debug("Error reading from flash bank %d\n", bank);
        return kTaskFailed;
    }
    if (!file->Write(buffer.data(), buffer.size())) {
        debug("ERROR: writing bank %d to the backup file failed\n", bank);
        return kTaskFailed;
    }
    return kTaskOK;
}

int TalvoZNDevice::BackupDevice(Morvex::IO::File* file, int romBanks)
{
    debug("%s called\n", "BackupDevice");
    if (!mReady)
        return kTaskLostCommunication;
    PreTask(2.0 * romBanks + 14);
    const TaskEnd ends(*this);
    BeginTaskScreens(kTaskBackup);
    if (!file)
        return debug("backupDevice: outFile was NULL\n"), kTaskFailed;
    if (!file->IsOpen())
        return debug("backupDevice: outFile was not opened\n"), kTaskFailed;
    SetDisplayText("Backing Up Talvo", "Backup initialized");
    showProgress("", 0, 0, 0);
    // Which ROM banks are the user's, the block and the name the file keeps:
    // what the synthesizer holds now.
    if (!ReadBackSettings())
        return DeviceGone() ? kTaskLostCommunication : kTaskFailed;

    uint8_t block[kBlockBytes] = {};
    std::memcpy(block, static_cast<const char*>(mSerial), std::min(mSerial.size(), sizeof block));
    bool written = file->Write(block, sizeof block);
    // A bank that could not be read whole ends the backup; the lost device
    // is told apart from a failed read as the restore does.
    auto failed = [&](int result) { return DeviceGone() ? int(kTaskLostCommunication) : result; };

    auto backupRAMBank = [&](int bank, const char* area, int shown) {
        const double started = Seconds();
        SetDetailsTextHelper("Backing up", shown, area);
        const int result = BackupROMBank(file, bank, true);
        if (result != kTaskOK)
            return failed(result);
        if (mSecondsLeft == 0)
            mSecondsLeft = (mTotal - mDone) * (Seconds() - started + 0.5);
        debug("Bank took %d seconds to backup\n", int(Seconds() - started));
        return int(kTaskOK);
    };

    for (int i = 0; written && i < kRAMPatchBanks; ++i)
        if (const int result = backupRAMBank(i, "RAM", i))
            return result;

    std::vector<uint8_t> buffer(kBankImageBytes);
    for (int j = 0; written && j < romBanks; ++j) {
        const double started = Seconds();
        SetDetailsTextHelper("Backing up", j, "ROM");
        if (ROMBitfieldIsUser(j)) {
            if (const int result = BackupROMBank(file, j, false))
                return failed(result);
        } else {
            // A factory bank is built from the repository: no USB traffic.
            if (!mROMBridge || !mROMBridge->makeROMBank(j + kROMBankListOffset, buffer.data())) {
                debug("ERROR: could not build factory ROM bank %d\n", j);
                return kTaskFailed;
            }
            written = file->Write(buffer.data(), buffer.size());
            DisplayFakeBankProgress();
        }
        debug("Bank took %d seconds to backup\n", int(Seconds() - started));
    }

    if (written && mInstanceInfo) {
        written = file->Write(mInstanceInfo->mFlashSignature, kBlockBytes);
        // A synthesizer without a name keeps none (the record then names the
        // model).
        std::memset(block, 0, sizeof block);
        const char* name = static_cast<const char*>(mInstanceInfo->mDeviceName);
        if (mInstanceInfo->mHasName)
            std::memcpy(block, name, std::min(std::strlen(name), sizeof block));
        written = written && file->Write(block, sizeof block);
    } else if (written) {
        std::memset(block, 0, sizeof block);
        written = file->Write(block, sizeof block) && file->Write(block, sizeof block);
    }

    for (int k = kFirstMultiBank; written && k <= kLastBackedUpMultiBank; ++k)
        if (const int result = backupRAMBank(k, "Multi Patches", -1))
            return result;

    if (!written) {
        debug("ERROR: writing the backup file failed\n");
        return kTaskFailed;
    }
    debug("Finished backing up device\n");
    return kTaskOK;
}

int TalvoZNDevice::RestoreROMBank(const uint8_t* image, int bank, bool ram)
{
    debug("%s called\n", "RestoreROMBank");
    if (!mReady)
        return kTaskLostCommunication;
    if (mListener)
        mListener->DisplayROMBank(bank);
    for (int h = 0; h < 2; ++h) {
        const uint8_t* half = image + h * kFlashBankBytes;
        const bool ok =
            ram ? WriteMemory(static_cast<unsigned long>(2 * bank + h + kFirstRAMHalf), half, kFlashBankBytes, false,
                              true)
                : WriteMemory(kROMAddress + static_cast<unsigned long>(bank) * kBankImageBytes +
                                  static_cast<unsigned long>(h) * kFlashBankBytes,
                              half, kFlashBankBytes, true, false);
        if (!ok) {
            debug("Error writing to flash bank %d\n", bank);
            return kTaskFailed;
        }
    }
    // The repository mirrors the bank once the synthesizer holds it: a
    // write cut short leaves the mirror as the synthesizer is.
    WriteROMBankToRepository(image, bank, ram);
    if (!ram)
        mDeviceObject->writeROMBitfield(bank, true);
    return kTaskOK;
}

namespace {

// The whole backup file, read before anything of the device is touched, and
// cut into its fields: a file that ends inside a field (a backup cut by a
// full disk or a pulled cable) has none.
class BackupImage {
public:
    // Only whole backup files; larger ones are no backup.
    static constexpr size_t kMostBytes = 64u << 20;

    [[nodiscard]] bool read(Morvex::IO::File& file)
    {
        uint8_t chunk[65536];
        for (size_t n; (n = file.Read(chunk, sizeof chunk)) > 0;) {
            if (mBytes.size() + n > kMostBytes)
                return false;
            mBytes.insert(mBytes.end(), chunk, chunk + n);
        }
        return true;
    }
    size_t size() const { return mBytes.size(); }
    // The multi banks of a whole file (RestoredMultiBanks); false for a
    // file that ends inside a field, or after one or two multi banks, or
    // holds more banks than a backup.
    bool whole(int romBanks, int& multiBanks) const
    {
        multiBanks = TalvoZNDevice::RestoredMultiBanks(mBytes.size(), romBanks);
        return multiBanks >= 0;
    }
    // The bytes at `offset` (within a whole file).
    const uint8_t* at(size_t offset) const { return mBytes.data() + offset; }
    // The next `n` bytes of the file.
    const uint8_t* take(size_t n)
    {
        const uint8_t* at = mBytes.data() + mRead;
        mRead += n;
        return at;
    }

private:
    static constexpr size_t kBankBytes = TalvoZNDevice::kBankImageBytes;
    std::vector<uint8_t> mBytes;
    size_t mRead = 0;
};

} // namespace

int TalvoZNDevice::RestoreDevice(Morvex::IO::File* file, int romBanks, bool sizeDiffers)
{
    debug("%s called\n", "RestoreDevice");
    if (!mReady)
        return kTaskLostCommunication;
    PreTask(2.0 * romBanks + 12 + (sizeDiffers ? 0 : 6));
    const TaskEnd ends(*this);
    BeginTaskScreens(kTaskRestore);
    if (!file)
        return debug("restoreDevice: inFile was NULL\n"), kTaskFailed;
    if (!file->IsOpen())
        return debug("restoreDevice: inFile was not opened\n"), kTaskFailed;

    // Every field is checked before the first bank is written: a cut file
    // leaves the device as it was.
    BackupImage image;
    const bool read = image.read(*file);
    if (image.size() < kBlockBytes)
        return debug("Short read! (Serial number)\n"), kTaskFailed;
    char serial[kBlockBytes + 1] = {};
    std::memcpy(serial, image.take(kBlockBytes), kBlockBytes);
    if (!SameFamilyGroup(mSerial, serial)) {
        debug("ERROR: Cannot restore to device; family mismatch\n");
        return kTaskWrongFamily;
    }
    int multiBanks = 0;
    if (!read || !image.whole(romBanks, multiBanks)) {
        debug("ERROR: the backup file of %zu bytes ends inside a bank or a block: nothing restored\n", image.size());
        return kTaskFileCorrupt;
    }
    // The file's ROM bitfield block says which of its ROM banks are the
    // user's: a damaged one would leave them under factory marks (the next
    // installation overwrites them, backups take them from the library).
    // Such a file restores nothing.
    const size_t marksAt = kBlockBytes + size_t(kRAMPatchBanks + romBanks) * kBankImageBytes;
    if (!IsSoundMarksBlock(image.at(marksAt))) {
        debug("ERROR: the backup file's ROM bitfield block is damaged: nothing restored\n");
        return kTaskFileCorrupt;
    }
    const bool fileNamed = image.at(marksAt + kBlockBytes)[0] != 0;
    SetDisplayText("Restoring Talvo", "Initializing restore");
    showProgress("", 0, 0, 0);
    // The name a file without one leaves, and the user banks until the
    // file's block replaces them: what the synthesizer holds now. A file
    // without a name needs the synthesizer's for the settings write.
    if (!ReadBackSettings())
        return DeviceGone() ? kTaskLostCommunication : kTaskFailed;
    if (!fileNamed && !HasNameFor(nullptr))
        return RefuseWithoutName();

    auto estimate = [&](double started) { mSecondsLeft = (mTotal - mDone) * (Seconds() - started + 0.5); };
    auto restoreBank = [&](int bank, bool ram, const char* verb, int shown, const char* area) {
        const uint8_t* bytes = image.take(kBankImageBytes);
        SetDetailsTextHelper(verb, shown, area);
        if (ram)
            showBankNumber(bank); // the restore picture moves on per bank
        return RestoreROMBank(bytes, bank, ram);
    };
    auto failed = [&](int result) { return DeviceGone() ? int(kTaskLostCommunication) : result; };

    for (int i = 0; i < kRAMPatchBanks; ++i) {
        const double started = Seconds();
        if (restoreBank(i, true, "Restoring patches to", i, "RAM") != kTaskOK)
            return failed(kTaskFailed);
        if (mSecondsLeft == 0)
            estimate(started);
    }
    for (int j = 0; j < romBanks; ++j) {
        const double started = Seconds();
        if (restoreBank(j, false, "Restoring patches to", j, "ROM") != kTaskOK)
            return failed(kTaskFailed);
        if (j == 0)
            estimate(started);
    }

    // The file's block; the record takes it with the settings write.
    mDeviceObject->writeROMBitfield(image.take(kBlockBytes), true);
    char name[kBlockBytes + 1] = {};
    std::memcpy(name, image.take(kBlockBytes), kBlockBytes);

    for (int k = kFirstMultiBank; k <= kLastMultiBank; ++k) {
        const double started = Seconds();
        if (k - kFirstMultiBank >= multiBanks) {
            debug("ERROR: Reading bytes from file failed!\n");
            continue;
        }
        if (restoreBank(k, true, "Restoring", -1, "Multi Patches") != kTaskOK)
            return failed(kTaskFailed);
        if (mSecondsLeft == 0)
            estimate(started);
    }

    // The name and the restored ROM bitfield block reach the device with
    // the settings write; without them the next installation would take the
    // user's ROM banks for factory banks. A file without a name keeps the
    // synthesizer's.
    if (!ApplySettings(name[0] ? name : nullptr)) {
        debug("ERROR: the device settings could not be written\n");
        return failed(kTaskFailed);
    }
    mLastRestoredMultiBanks = multiBanks;
    debug("Finished restoring device\n");
    return kTaskOK;
}
