#pragma once
// The installer pane's engine: on a thread of its own with an event loop, ten
// times a second, one state machine claims the synthesizers through the
// device registry, restarts each into update mode, waits until all came
// back, runs one FirmwareUpdateThread per device, collects the results and
// restarts devices left in update mode. It publishes a status, a progress
// count, an action text and a device list for the pane, and asks the user
// (through the pane) when no device can be reached or the devices are in use.
//
// Shared with the pane's threads: numbers and flags are atomics; the texts
// are copied in and out under mTextLock. The state machine's own fields are
// touched by the manager's thread only, except the state, which the user's
// answers set between ticks.
#include "device/firmware/TalvoFirmwarePack.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "framework/text/FixedString.h"
#include "framework/threading/WindowThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace installer {

class FirmwareUpdateThread;
class TalvoDeviceManager;

class CFirmwareUpdateManager : public Morvex::Threading::WindowThread {
public:
    static constexpr const char* kAppName = "FirmwareUpdater";
    static constexpr const char* kVersion = "5.0.0.12";

    enum Status : int32_t {
        kStatusNone = 0,
        kStatusScanning = 1,
        kStatusPreparing = 2,
        kStatusTalkingTo = 3,
        kStatusBeginningUpdate = 4,
        kStatusUpdating = 5,
        kStatusFinishing = 6,
        kStatusFinished = 7,
        kStatusInternalError = 8,
        kStatusError = 10,
        kStatusDeviceOccupied = 11,
        kStatusNoDevice = 12,
        kStatusAskUser = 13,
        kStatusCancelled = 14,
    };

    explicit CFirmwareUpdateManager(bool askUser);
    ~CFirmwareUpdateManager() override;

    int Run() override;
    void OnTimer(int id) override;
    // One tick of the state machine.
    virtual void Idle();
    // Restarts every device left in update mode into normal operation.
    virtual void CheckBIOSMode();

    int32_t GetCurrentStatus() const { return mStatus.load(); }
    uint64_t GetCurrentStep() const { return mCurrentStep.load(); }
    uint64_t GetCurrentStepsTotal() const { return mStepsTotal.load(); }
    Morvex::Char::FixedString<80> GetCurrentActionInfo() const;
    Morvex::Char::FixedString<2048> GetCurrentDeviceList() const;
    Morvex::Char::FixedString<80> GetCurrentFirmwareRevision() const;
    int32_t GetNumberOfUpdatedDevices() const { return mDevicesUpdated.load(); }
    bool AllUpdatesOkay() const { return mAllUpdatesOkay.load(); }
    bool IsSuspended() const { return mSuspended.load(); }

    void Suspend() { mSuspended = true; }
    void Resume() { mSuspended = false; }
    void UserWishesToRetry();
    void UserWishesToCancel();

    // For tests: the state machine's state.
    int32_t GetState() const { return mState.load(); }
    const std::vector<std::string>& GetLog() const { return mLog; }

protected:
    void AddLog(const std::string& text);
    void UpdateDeviceListString();
    void GetConnectedDevices();
    void GetReconnectedDevices();
    // Starts every update thread, each on a new thread, in order.
    virtual void LaunchThreads();
    void SetActionText(const std::string& text);

    std::vector<FirmwareUpdateThread*> mUpdateThreads; // owned
    // What the pane reads.
    std::atomic<int32_t> mStatus{kStatusNone};
    std::atomic<uint64_t> mStepsTotal{100};
    std::atomic<uint64_t> mCurrentStep{0};
    std::atomic<int32_t> mDevicesUpdated{0};
    mutable std::mutex mTextLock;
    Morvex::Char::FixedString<80> mActionText;
    Morvex::Char::FixedString<2048> mDeviceList;
    Morvex::Char::FixedString<80> mFirmwareRevision;
    std::atomic<bool> mAllUpdatesOkay{false};
    std::atomic<int32_t> mState{0};

private:
    void Step();
    void Go(int32_t next);
    void CreateRegistry();
    void ScanFirst();
    void WaitForDevices();
    void SwitchToUpdateMode();
    void NoDeviceLeft();
    void WaitForRestart();
    void StartUpdates();
    void FollowUpdates();
    void Finish();
    void Stopped();
    void End();
    void DescribeDevices(unsigned long count);
    void WriteLogFile();
    static int Product(const TalvoDeviceInstanceInfo& record);
    static long Seconds();

    TalvoFirmwarePack mPackage;
    TalvoDeviceManager* mRegistry = nullptr;
    int mTickGuard = 0;
    uint64_t mLastChange = 0;
    long mWaitStart = 0;
    int32_t mTickState = 0; // the state the running tick started in
    std::vector<TalvoDeviceInstanceInfo> mDevicesToSwitch;
    std::vector<TalvoDeviceInstanceInfo> mDevicesInUpdateMode;
    uint64_t mFound = 0;
    std::atomic<bool> mSuspended{false};
    bool mAskUser;
    int32_t mRestartRetries = 1;
    std::vector<std::string> mLog;
};

} // namespace installer
