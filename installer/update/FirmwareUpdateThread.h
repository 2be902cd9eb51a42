#pragma once
// One synthesizer's firmware update, on a thread of its own: keeps the
// user's ROM banks, reconciles the two copies of the device information
// block, raises the burn counter, writes the firmware and the factory ROM
// banks from the package, marks the update complete and restarts the device.
// A device already up to date is only restarted. Every step is logged to the
// device's own log file ("Firmwareupdate <model> (<serial>).txt").
//
// The manager reads the counters and flags while the thread runs: each is an
// atomic written by this thread only, and banks burned only grows and never
// passes banks total (each bank counts once, when it was written and read
// back alike).
//
// Safe points: before every step and before every bank pair, nothing of the
// device is half done (a pair is erased, written and verified between two of
// them). Only there the thread takes the client's notices (a removal among
// them) and honours a stop request (Terminate, the user's cancel through the
// manager); it then ends at once, reporting the device as left or the update
// as stopped. It works only on the synthesizer whose serial number its record
// holds: a device that answers at the record's location with another serial
// number is left untouched.
#include "device/firmware/TalvoFirmwarePack.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "framework/io/File.h"
#include "framework/threading/WindowThread.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace installer {

class CFirmwareUpdateManager;
class TalvoDeviceInterface;

class FirmwareUpdateThread : public Morvex::Threading::WindowThread {
public:
    static constexpr size_t kDIBSize = 96;
    static constexpr size_t kFLSHOffset = 32; // the signature within the block
    static constexpr size_t kFLSHSize = 32;
    static constexpr unsigned kFirstFirmwareBank = 128;
    static constexpr unsigned kLastFirmwareBank = 189;
    static constexpr unsigned kFirstROMBank = 192;
    static constexpr int kROMPairs = 31;     // 192/193 up to 252/253
    static constexpr int kUserPairBits = 26; // pairs the signature can mark

    FirmwareUpdateThread(CFirmwareUpdateManager* manager, const TalvoDeviceInstanceInfo& info,
                         TalvoFirmwarePack* package);
    ~FirmwareUpdateThread() override;

    int Run() override;

    uint32_t GetNumBanksBurned() const { return mBanksBurned.load(); }
    uint32_t GetNumBanksTotal() const { return mBanksTotal; }
    bool GetDeviceWasUptodate() const { return mWasUpToDate.load(); }
    bool GetDeviceUpdateOk() const { return mUpdateOk.load(); }
    // The device this thread claimed was not there (gone, or another one at
    // its location) when the thread looked for it.
    bool GetDeviceLeft() const { return mLeft.load(); }
    // The thread ended at a safe point on a stop request.
    bool GetUpdateStopped() const { return mStopped.load(); }
    const TalvoDeviceInstanceInfo& GetDeviceInfo() const { return mInfo; }

    // The steps of the procedure.
    [[nodiscard]] bool ScanDevice(TalvoDeviceInterface& device);
    void ApplyFLSHSignature();
    [[nodiscard]] bool IncreaseBurnCounter(TalvoDeviceInterface& device);
    [[nodiscard]] bool PerformWriteFlashPacks(TalvoDeviceInterface& device, unsigned firstBank, unsigned lastBank);
    [[nodiscard]] bool WriteNonUserROMBanks(TalvoDeviceInterface& device);

    void OpenLog();
    void AddLog(const std::string& line);
    void PrintLog();
    void CloseLog();

    // The working copies, for the steps' tests.
    uint8_t* DIBA() { return mDIBA; }
    uint8_t* DIBB() { return mDIBB; }
    bool MarkedComplete() const { return mMarkedComplete; }
    const std::vector<std::string>& PendingLog() const { return mPending; }

    // Whether a signature block (32 bytes) marks user ROM pair p; false for
    // a block without "FLSH".
    static bool IsUserPair(const uint8_t* signature, int pair);
    static bool HasSignature(const uint8_t* signature);

private:
    enum State { kScan = 1, kPrepare, kDIB, kFirmware, kROMBanks, kNothing, kFinish, kRestart, kDone, kFatal };

    int Step(TalvoDeviceInterface& device, int state);
    void Procedure();
    // A safe point: true when the update must end here (the device left or
    // a stop was asked for), with its line logged once.
    bool Interrupted(TalvoDeviceInterface& device);
    // The failure of a step: its line, unless a safe point ended the step.
    int Failed(const char* line);
    bool IsClaimedDevice();
    // Writes one bank and reads it back; the bank counts as burned once both
    // succeeded.
    [[nodiscard]] bool WriteAndVerify(TalvoDeviceInterface& device, unsigned bank, const uint8_t* image,
                                      const char* writeFailed, const char* compareFailed);
    void ShowFrame(TalvoDeviceInterface& device, const char* animation, uint64_t& counter);
    bool IsUpToDate();
    int Product() const;
    void LogStatistics(TalvoDeviceInterface& device);

    TalvoDeviceInstanceInfo mInfo;
    [[maybe_unused]] CFirmwareUpdateManager* mManager;
    TalvoFirmwarePack* mPackage;
    std::atomic<uint32_t> mBanksBurned{0};
    uint32_t mBanksTotal;
    bool mMarkedComplete = false;
    bool mCopyAOnDevice = true;     // the scan found a valid copy A in bank 129
    bool mFirstPairWritten = false; // pair 128/129 (copy A) written before copy B's erase
    std::atomic<bool> mWasUpToDate{false};
    std::atomic<bool> mUpdateOk{false};
    std::atomic<bool> mLeft{false};
    std::atomic<bool> mStopped{false};
    uint8_t mDIBA[kDIBSize] = {};
    uint8_t mDIBB[kDIBSize] = {};
    Morvex::IO::File mLog;
    std::vector<std::string> mPending;
    uint64_t mFrame = 0; // the procedure's display frame counter
    std::string mPackageVersion;
    uint32_t mPackageBuild = 0;
};

} // namespace installer
