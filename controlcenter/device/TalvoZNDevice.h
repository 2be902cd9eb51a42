#pragma once
// The application's model of the one synthesizer it works on, over the
// device link: detection, the switch into update mode and back, the model
// family from the serial text, task pictures on the display, the ROM
// bitfield block, copies of written banks for the repository, and the link's
// transfer reports turned into a percentage and a time estimate.
#include "controlcenter/device/Firmwares.h"
#include "controlcenter/device/ProgressListener.h"
#include "device/firmware/BankRecords.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "framework/text/FixedString.h"

#include <cstdint>
#include <vector>

class CMidiQueue;
class RepositoryROMBridge;
class TalvoDeviceObject;
namespace Morvex::IO {
class File;
}

// The result of every operation of the application.
enum TaskResult : int {
    kTaskOK = 0,
    kTaskFailed = -1,
    kTaskLostCommunication = -2,
    kTaskFlashBurnError = -3,
    kTaskWrongFamily = -4,
    kTaskInterrupted = -5,
    kTaskFileCorrupt = -6,
    kTaskFileNotFound = -7,
    kTaskNotBackupFile = -8,
};

// The maker's device base.
class MorvexDevice {
public:
    virtual ~MorvexDevice() = default;
    const char* GetFamilyName() const { return mFamilyName; }
    // The model name of a serial's first two characters, or null.
    static const char* GetFamilyName(char family, char model);

protected:
    bool mConnected = false;
    bool mInitialized = false;
    bool mReady = false;
    Morvex::Char::FixedString<40> mFamilyName;
    Morvex::Char::FixedString<12> mSerial;
};

// The application's record of the synthesizer and the synthesizer itself.
// The record is the registry's, claimed at the boot as the chosen record;
// the device object works on it (mInstanceInfo). The rule:
//   - What an operation writes to the synthesizer, and what it decides about
//     it, comes from what the synthesizer holds, read back within the
//     operation (ReadBackSettings: the name and the ROM bitfield block of its
//     information copy B). Where the synthesizer answers that read with no
//     block the record's copy stands in (it was read from the synthesizer or
//     written by this application); where it answers nothing and the record
//     holds none, the operation writes nothing.
//   - Everything the device object knows of a synthesizer (the name read
//     back, the serial and family) is forgotten when a boot starts
//     (ForgetSynthesizer): it is read again from the synthesizer booted.
//   - A settings write carries the operation's own name (a rename, a
//     restored file's) or the name read back from this synthesizer in this
//     boot; with neither the operation refuses before it writes anything
//     (the name of no other synthesizer, and no empty name, is ever written).
//   - The record is updated by every change the application makes
//     (ApplySettings, ROMBitfieldSetUser, RecordInstalledVersion), or read
//     again: the boot's end, every read back and the end of every operation
//     (RefreshRecord, which the settings page shows) refresh its name and
//     block.
//   - The restart (Reboot) writes only settings an operation left pending
//     when it was cut before its own settings write; they were built on the
//     block read back at that operation's start. The registry reads the
//     synthesizer afresh after it.
//
// | field (record) | where each operation reads it | changed by (record updated) | test |
// |---|---|---|---|
// | name (mDeviceName, mHasName) | backup's name block, every settings write (burn, an installation's reset, a restore of an unnamed file): the name read back in this boot; install texts and the name page: the record, read back at the boot's end and after every operation | rename, restore of a named file (ApplySettings) | ARenamedMirel.TheInstallTextsAndTheBackupCarryTheNewName, GeneratedRecord |
// | serial (mSerialNumber) | backup's serial block and the restore's family check: AnalyzeSerial's copy of it; the settings write's identification: the device link's copy, taken from the record | never | GeneratedRecord (every step) |
// | bank marks (mFlashSignature) | installation (banks kept, marks reset only when none is known), backup (banks read or built, the file's block), burn and rename (the block written): read back; the settings page: the record | burn (its bank), restore (the file's block, checked first), an installation's reset | ARecordWithoutTheMarks.TheUsersROMBankAndItsMarkOutliveTwoInstallations, ARecordWithoutTheMarks.ARenameAndABurnWriteTheMarksTheSynthesizerHolds, InstallRig.AnUnreadableROMBitfieldFallsBackToTheRecordsCopy, GeneratedRecord |
// | versions (mFirmwareVersion, mFirmwareBuild) | install texts, the boot's page: the record | installation writing the system's first bank (the header it wrote) | ARenamedMirel.TheInstallTextsAndTheBackupCarryTheNewName, GeneratedRecord |
// | ROM layout (mDefinition, mNumROMBanks) | backup and restore (the family's ROM banks), the burn's sources and targets, the ROM target list and the flash export (ROMBankCount): the model's, fixed | never | AMirel.OffersItsFourROMBanksAsBurnTargets, InstallRig.ABurnBeyondTheModelsROMBanksWritesNothing, GeneratedRecord |
//
// Every operation that writes the synthesizer, by the same rule. "System
// banks" are the flash banks the boot loader starts: the operating system's
// 0 to 63 (bank 63 holds the completion mark at its start) and the further
// firmware banks 116 to 125. The mark is set only when every system bank the
// synthesizer held before the installation, and every one it wrote, reads
// back as held or written (CheckSystem), and only where the synthesizer was
// marked complete before or the installation writes a system (its image
// holds bank 0); otherwise the installation writes nothing. A settings write
// needs the name (above).
//
// | operation | may erase, and when | reads back before it marks anything complete | the user's banks and marks | the page after it | test |
// |---|---|---|---|---|---|
// | installation from the package (InstallFirmware, CCInstallThread) | each pair it writes, as it writes it; the mark's pair 62/63 at the start only when the image holds both (rewritten), else the mark alone is cleared with the pair's content kept | the settings (the marks); the system banks before and after; the mark last | a user bank is left out when the image holds either of its halves; its mark kept; marks reset (an empty block) only when none is known | record refreshed: name, version, user banks | InstallRig.*, GeneratedRecord |
// | service mode's installation (CCInstallThread, sound banks dropped) | as above, no ROM pair | as above | no ROM bank written; marks kept | as above | TasksRig.TheServiceModesInstallationLeavesTheSoundBanks, GeneratedRecord |
// | installation from files (CCInstallFromBinfilesTask): a package's system, or flash-bank files | as above: exactly the files' banks (a half pair keeps its other half); files of ROM banks the model has not are refused before anything is written | as above | as above, whatever halves the files hold | as above | AMarkedRig.TheServiceModesExportIsInstalledBackFromItsFiles, OperationRules.TheServiceModesOwnFilesKeepTheSystemsLastPair, OperationRules.AUsersROMBankIsLeftOutWhicheverHalfTheFilesHold, GeneratedRecord |
// | factory restore (InstallFirmware with factory defaults) | as the installation, user banks included | as above, and the name for the settings write | every ROM bank the image holds is written and its mark cleared; banks it does not hold keep theirs | as above (user banks read back) | GeneratedRecord |
// | burn (BurnROMBank) | the target ROM bank's two halves | the settings (the marks, the name) before the bank is written | only the target bank; its mark added after it was written | as above | InstallRig.ABurnWritesTheBankAndMarksItTheUsersOnlyWhenWritten, GeneratedRecord |
// | restore (RestoreDevice) | every bank of the file (RAM, ROM, multi banks the file holds) | the whole file (serial, family, size, its mark block) and the settings (the name for an unnamed file) before the first bank | the file's ROM banks and its mark block (a damaged block refuses the restore) | as above (name and user banks read back) | BackupRig.*, GeneratedRecord |
// | rename (SetDeviceName) and every settings write (ApplySettings) | the information pairs (the device link keeps the mark's pair and the first pair whole) | the settings | the marks read back, unchanged | the name the synthesizer holds, read back (also after a failed write) | GeneratedRecord |
// | restart (Reboot) | the settings an operation left pending | — | as that operation built them | back at the chooser | InstallRig.ARestartWhosePendingSettingsAreRefusedSaysSoAndLeavesTheSynthesizerInItsBootLoader |
//
// The application's second copy, the chooser row's record it confirmed,
// only finds the synthesizer again at a boot and names the repository's
// location at the boot's start.
class TalvoZNDevice : public MorvexDevice, public TalvoDeviceObjectProgressListener {
public:
    // The task picture lists, by task name.
    enum Screens { kBackup, kRestore, kFlashROM, kUpdate, kConnected, kConfiguring, kNumScreenLists };
    enum TaskKind { kNoTask = 0, kTaskBackup = 1, kTaskRestore = 2, kTaskROMBurn = 3, kTaskInstall = 4 };

    explicit TalvoZNDevice(TalvoZNDeviceObjectProgressListener* listener = nullptr);
    ~TalvoZNDevice() override;
    TalvoZNDevice(const TalvoZNDevice&) = delete;
    TalvoZNDevice& operator=(const TalvoZNDevice&) = delete;

    void SetListener(TalvoZNDeviceObjectProgressListener* listener) { mListener = listener; }
    // The repository receives copies of written banks as single dumps.
    void SetRepository(CMidiQueue* repository) { mRepository = repository; }
    TalvoDeviceObject* GetTalvoDeviceObject() const { return mDeviceObject; }
    void Initialize() { mInitialized = true; }
    // A fresh device link, after the device came back in another mode.
    virtual void RebuildTDO();
    // A boot starts: what was known of the synthesizer used before (the
    // name read back, the serial and family, the last restore's multi banks)
    // goes; the boot's end reads the booted one.
    void ForgetSynthesizer();
    void SetActiveDevice(TalvoDeviceInstanceInfo* info, TalvoZNFirmwares* payload);
    TalvoDeviceInstanceInfo* GetActiveDevice() const { return mInstanceInfo; }
    // The product index of the active record's model, or -1.
    int GetTalvoDeviceIndex() const;

    [[nodiscard]] bool AnalyzeSerial();
    [[nodiscard]] virtual bool DetectDevice();
    [[nodiscard]] virtual bool InitializeHardware();
    virtual void Reboot();
    bool IsConnected() const { return mConnected; }
    bool IsReady() const { return mReady; }
    bool IsBootPending() const { return mBootPending; }

    [[nodiscard]] bool AddLCDScreen(const char* taskName, int index, const uint8_t* bitmap);
    size_t GetScreenCount(Screens list) const { return mScreens[list].size(); }
    const uint8_t* GetScreen(Screens list, size_t index) const { return mScreens[list][index]; }
    void DisplayLCDOkScreen();
    void SetDisplayText(const char* headline, const char* details);
    void SetDetailsTextHelper(const char* verb, int bank, const char* area);

    void PreTask(double total);
    void PostTask();
    // Starts a task's pictures (the bank operations call it after PreTask).
    void BeginTaskScreens(TaskKind kind);
    void DisplayFakeBankProgress();
    double GetPercent() const { return mPercent; }
    double GetSecondsLeft() const { return mSecondsLeft; }
    void SetSecondsLeft(double seconds) { mSecondsLeft = seconds; }
    double GetDone() const { return mDone; }

    bool ROMBitfieldIsUser(int bank) const;
    void ROMBitfieldSetUser(int bank, bool user);
    // A ROM bitfield block counts when it begins with the four letters
    // "FLSH".
    static bool IsMarksBlock(const uint8_t* block);
    // A ROM bank's user bit in a block (false for a block without the
    // signature, or a bank past Z).
    static bool UserBit(const uint8_t* block, int bank);
    // Writes the name (an empty one keeps the synthesizer's) with the
    // synthesizer's ROM bitfield block, both read back first; the record
    // takes the name. False when nothing could be written.
    [[nodiscard]] virtual bool SetDeviceName(const char* name);

    // Where the ROM bitfield block of the last read back came from: the
    // synthesizer, else the record's copy (the synthesizer's unreadable or
    // without a block), else none is known.
    enum class MarksFrom { kSynthesizer, kRecord, kNone };
    // Reads the name and the ROM bitfield block back from the synthesizer:
    // the record takes both, the device link's working copy takes the
    // block, the name is kept for the next settings write. False, nothing
    // changed, when neither the synthesizer's block nor the record's copy is
    // known.
    [[nodiscard]] bool ReadBackSettings(MarksFrom* from = nullptr);
    // After an operation: the record takes the name and the ROM bitfield
    // block the synthesizer holds now (also after a settings write that
    // failed), the device link's working copy stays as the operation left
    // it (settings pending for the restart). False, the record unchanged,
    // when the synthesizer answers nothing.
    [[nodiscard]] bool RefreshRecord();
    // The user bit of a ROM bank in the record's block (what the
    // synthesizer holds, as last read or written): the settings page.
    bool RecordedUser(int bank) const;
    // A ROM bitfield block as a backup file carries it: none (all zero or
    // all 0xFF, a synthesizer without one), or "FLSH", fourteen date and time
    // digits (or none stamped: zero) and no bit past the last ROM bank. Any
    // other block is damaged.
    static bool IsSoundMarksBlock(const uint8_t* block);
    // Feeds a 64 KiB bank image (128 patches of 512 bytes) to the repository.
    void WriteROMBankToRepository(const uint8_t* image, int bank, bool ram);

    // The link's transfer reports.
    bool showProgress(const char* text, int kind, long blocks, long block) override;
    void showBankNumber(int bank) override;

    // The ROM bank builder that makes the image of a factory ROM bank (not
    // owned; null: none).
    void SetROMBridge(RepositoryROMBridge* bridge) { mROMBridge = bridge; }
    RepositoryROMBridge* GetROMBridge() const { return mROMBridge; }

    // The flash: banks of 32 KiB, two to a patch bank's 64 KiB image; the
    // halves of the 26 ROM banks are flash banks 64 to 115.
    static constexpr uint32_t kFlashBankBytes = firmware::kBankBytes;
    static constexpr int kBankImageBytes = 2 * kFlashBankBytes;
    static constexpr int kRAMPatchBanks = 4;
    static constexpr int kROMBanks = 26;
    static constexpr int kFirstROMFlashBank = 64;
    static constexpr int kLastROMFlashBank = kFirstROMFlashBank + 2 * kROMBanks - 1;
    // The installation's family number of the Talvo ZN Mirel (the engine's
    // "ControlCenter/TalvoZN/Family"), which has 4 ROM banks.
    static constexpr int kMirelFamily = 5;
    static int ROMBanksOfFamily(int family) { return family == kMirelFamily ? 4 : kROMBanks; }

    // The backup file (BackupFile.cpp): the whole device to a file and back,
    // one bank from the device into a file or a 64 KiB buffer, one bank
    // image into the device. A backup file's name ends in ".tznbackup".
    static constexpr const char* kBackupFileExtension = "tznbackup";
    static uint32_t BackupFileSize(int romBanks) { return uint32_t(romBanks + 7) * kBankImageBytes + 96; }
    // The multi banks a restore takes from a file of `size` bytes made for
    // `romBanks` ROM banks: none (the older form), 3 (a backup) or 4 (RAM
    // bank 7 too); -1 for any other size, which restores nothing.
    static int RestoredMultiBanks(uint64_t size, int romBanks);
    [[nodiscard]] virtual int BackupDevice(Morvex::IO::File* file, int romBanks);
    [[nodiscard]] virtual int RestoreDevice(Morvex::IO::File* file, int romBanks, bool sizeDiffers);
    [[nodiscard]] virtual int BackupROMBank(Morvex::IO::File* file, int bank, bool ram);
    [[nodiscard]] int BackupROMBank(uint8_t* buffer, int bank, bool ram, bool start);
    [[nodiscard]] virtual int RestoreROMBank(const uint8_t* image, int bank, bool ram);
    // The multi banks the last successful restore wrote (none, 3 or 4; -1
    // before any in this boot): what its success text says.
    int LastRestoredMultiBanks() const { return mLastRestoredMultiBanks; }
    // Whether a backup made from a device with `fileSerial` may be restored
    // onto a device with `deviceSerial` (their families' second characters).
    static bool SameFamilyGroup(const char* deviceSerial, const char* fileSerial);

    // Installation (FirmwareInstall.cpp): a model image unpacked into the
    // 8 MiB flash image (256 banks of 32 KiB), the image written in its
    // order, one ROM bank burnt.
    static constexpr int kImageBanks = 256;
    static constexpr uint32_t kImageBytes = kImageBanks * kFlashBankBytes;
    [[nodiscard]] static bool UnpackIFFFirmware(Morvex::IO::IFF* image, uint8_t* buffer, bool* present, int& low, int& high);
    [[nodiscard]] virtual int InstallFirmware(const uint8_t* image, int low, int high, bool* present, bool factoryDefaults);
    // A ROM bank outside the record's model is refused.
    [[nodiscard]] virtual int BurnROMBank(const uint8_t* image, int bank);
    // The ROM banks of the record's model (26 without a record).
    int ROMBankCount() const;
    // True when the link's last transfer was stopped because the device
    // was gone.
    bool TransferStopped() const { return mTransferStopped; }

    // Reading the firmware package.
    [[nodiscard]] static bool OpenFirmware(Morvex::IO::IFF* package, TalvoZNFirmwares& firmwares);
    static bool GetVersionFromPayload(Morvex::IO::IFF* image, char* text, int32_t* build);
    static int CompareZNOSVersions(const char* a, const char* b);

protected:
    // The synthesizer's settings blocks: the device name (32 bytes, 0xFF
    // first when none is stored; all zero written: the synthesizer keeps its
    // name) and the ROM bitfield block.
    struct Settings {
        uint8_t name[32];
        uint8_t marks[32];
    };
    // What reaches the synthesizer's memory, through the device link: half a
    // bank read (flash, else the RAM area, by bank number; an erased half is
    // not read), a write by address (flash or static RAM) or by RAM bank
    // number, a flash pair erased, the settings blocks read from its
    // information block and written with the device settings, whether it is
    // still there and whether it answers. A test puts the device object on a
    // synthesizer of its own here.
    [[nodiscard]] virtual bool ReadHalf(int bank, uint8_t* out, bool flash);
    [[nodiscard]] virtual bool WriteMemory(unsigned long where, const uint8_t* data, unsigned long length, bool flash, bool byBank);
    [[nodiscard]] virtual bool EraseFlashPair(int bank);
    [[nodiscard]] virtual bool ReadSettings(Settings& out);
    [[nodiscard]] virtual bool WriteSettings(const Settings& settings);
    // One 32-byte block of a flash bank (update mode).
    [[nodiscard]] virtual bool ReadBlock(int bank, unsigned offset, uint8_t* out);
    virtual bool StillThere();
    virtual bool Answers();

    // The settings write of an operation: `name` (null: the name read back)
    // with the working copy of the ROM bitfield block (an empty block when
    // none is known); the record takes both. False when the write failed,
    // or, without a name of its own, when no name was read back from this
    // synthesizer (nothing written).
    [[nodiscard]] bool ApplySettings(const char* name);
    // A settings write with `name` (null or empty: none of its own) has a
    // name to write: its own, or the one read back in this boot.
    bool HasNameFor(const char* name) const { return (name && *name) || mNameKnown; }
    // The failure of an operation that found no name for its settings write
    // (nothing written): lost communication when the device went.
    int RefuseWithoutName();

    // The system banks (the operating system's and the further firmware's)
    // as an installation finds them before it writes: the completion mark
    // and one block of each bank (CheckSystem).
    struct SystemBlocks;
    [[nodiscard]] bool ReadSystem(SystemBlocks& system);
    // Every system bank the synthesizer held, or the installation wrote,
    // reads back as held or written.
    [[nodiscard]] bool CheckSystem(const SystemBlocks& system, const uint8_t* image, const bool* written);
    // The repository's copy of a ROM bank an installation wrote (a half pair
    // completed by the other half as the synthesizer holds it).
    void MirrorInstalledROMBank(const uint8_t* image, int pair, const bool* present);
    // The record's name from a name block, as the registry takes it.
    void RecordName(const uint8_t* block);
    // The record's system version and build from the firmware header an
    // installation wrote (image bank 0).
    void RecordInstalledVersion(const uint8_t* bank0);

    void NewDeviceObject();
    // After a failed transfer: true when the device has gone.
    bool DeviceGone();
    // The host clock in seconds, for the tasks' time estimates.
    static double Seconds();
    void ClearDisplayImage();

    std::vector<const uint8_t*> mScreens[kNumScreenLists];
    size_t mScreenPos = 0;
    std::vector<const uint8_t*>* mScreenList = nullptr;
    int32_t mTaskKind = kNoTask;
    double mPercent = 0;
    double mTotal = 0;
    double mDone = 0;
    double mSecondsLeft = 0;
    int32_t mMaxBlock = 0;
    int64_t mStamp = 0;
    TalvoDeviceObject* mDeviceObject = nullptr;
    TalvoDeviceInstanceInfo* mInstanceInfo = nullptr;
    TalvoZNDeviceObjectProgressListener* mListener;
    bool mBootPending = false;
    CMidiQueue* mRepository = nullptr;
    RepositoryROMBridge* mROMBridge = nullptr;
    bool mTransferStopped = false;
    // The name block read back last, for the next settings write.
    uint8_t mNameRead[32] = {};
    bool mNameKnown = false;
    int mLastRestoredMultiBanks = -1;
};
