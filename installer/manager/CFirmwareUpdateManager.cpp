#include "installer/manager/CFirmwareUpdateManager.h"

#include "device/registry/TalvoDeviceManager.h"
#include "framework/io/File.h"
#include "framework/threading/Atomic.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "installer/update/TalvoDeviceInterface.h"
#include "platform/carbon/CarbonEvents.h"
#include "platform/carbon/Power.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <syslog.h>

namespace installer {

namespace {

constexpr const char* kPackagePath = "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common//firmware.bin";
constexpr const char* kLogPath = "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/Talvo Flasher Log.txt";
constexpr size_t kLogLineBuffer = 1024;
constexpr int kTimerPeriodMs = 100;
constexpr long kFirstScanSeconds = 5;
constexpr long kRestartSeconds = 30;
constexpr const char* kAddedLines[3] = {" +Added a ZN device:", " +Added a MIREL device:", " +Added a ZN2 device:"};

template <std::size_t N>
const char* Text(const Morvex::Char::FixedString<N>& text)
{
    return text;
}

// The manager's diagnostics: console lines of the log (quiet in the
// Installer's process unless TALVO_LOG asks).
__attribute__((format(printf, 1, 2))) void Console(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    platform::log::Writev(platform::log::Channel::Console, LOG_INFO, format, arguments);
    va_end(arguments);
}

} // namespace

CFirmwareUpdateManager::CFirmwareUpdateManager(bool askUser) : mAskUser(askUser) {}

CFirmwareUpdateManager::~CFirmwareUpdateManager()
{
    // The body uses this object's members: join before they go.
    Wait();
    for (FirmwareUpdateThread* thread : mUpdateThreads)
        delete thread;
    delete mRegistry;
}

int CFirmwareUpdateManager::Product(const TalvoDeviceInstanceInfo& record)
{
    return record.mDefinition ? record.mDefinition->mProduct : 0;
}

long CFirmwareUpdateManager::Seconds() { return long(platform::clock::Now() / platform::clock::kNsPerSec); }

Morvex::Char::FixedString<80> CFirmwareUpdateManager::GetCurrentActionInfo() const
{
    std::lock_guard<std::mutex> lock(mTextLock);
    return mActionText;
}

Morvex::Char::FixedString<2048> CFirmwareUpdateManager::GetCurrentDeviceList() const
{
    std::lock_guard<std::mutex> lock(mTextLock);
    return mDeviceList;
}

Morvex::Char::FixedString<80> CFirmwareUpdateManager::GetCurrentFirmwareRevision() const
{
    std::lock_guard<std::mutex> lock(mTextLock);
    return mFirmwareRevision;
}

void CFirmwareUpdateManager::SetActionText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mTextLock);
    mActionText = text;
}

void CFirmwareUpdateManager::AddLog(const std::string& text)
{
    Console("FUM: %s\n", text.c_str());
    mLog.push_back(text);
}

void CFirmwareUpdateManager::UserWishesToRetry()
{
    Suspend();
    if (mStatus == kStatusDeviceOccupied) {
        mState = 1;
        mStatus = kStatusNone;
    } else if (mState == 3) {
        mState = 2;
        mStatus = kStatusNoDevice;
    }
    Resume();
}

void CFirmwareUpdateManager::UserWishesToCancel()
{
    mState = 10;
    Resume();
}

int CFirmwareUpdateManager::Run()
{
    AddLog("---- start ----");
    InitWindowThread();
    AddLog("loading firmware");
    if (mPackage.Load(kPackagePath)) {
        std::lock_guard<std::mutex> lock(mTextLock);
        mFirmwareRevision = mPackage.GetFirmwareForProduct(0);
    } else {
        AddLog("WARNING: UNABLE TO LOAD FIRMWARE PACKAGE*****");
    }
    mState = 1;
    AddLog("starting timer");
    StartTimer(1, kTimerPeriodMs);
    AddLog("*** RunMessageLoop");
    while (!ShallTerminate())
        RunMessageLoop();
    AddLog("*** RunMessageLoop exit");
    StopTimer(1);
    if (mRegistry)
        mRegistry->Idle();
    delete mRegistry;
    mRegistry = nullptr;
    TermWindowThread();
    AddLog("done");
    WriteLogFile();
    return 0;
}

void CFirmwareUpdateManager::WriteLogFile()
{
    Morvex::IO::File file;
    if (!file.Open(kLogPath, Morvex::IO::File::kModeAppend))
        return;
    for (const std::string& line : mLog) {
        char buffer[kLogLineBuffer];
        const int n = std::snprintf(buffer, sizeof buffer, "%s\r\n", line.c_str());
        file.Write(buffer, std::min(size_t(n), sizeof buffer - 1));
    }
    file.Close();
}

void CFirmwareUpdateManager::OnTimer(int) { Idle(); }

void CFirmwareUpdateManager::Idle()
{
    // After the end was asked for, a tick due meanwhile does nothing.
    if (!Morvex::System::Atomic::CanAquire(mTickGuard) || mSuspended || ShallTerminate()) {
        Morvex::System::Atomic::Release(mTickGuard);
        return;
    }
    if (mRegistry)
        mRegistry->Idle();
    Step();
    Morvex::System::Atomic::Release(mTickGuard);
}

// A state the user's answer set while the tick ran is kept.
void CFirmwareUpdateManager::Go(int32_t next)
{
    int32_t expected = mTickState;
    mState.compare_exchange_strong(expected, next);
}

void CFirmwareUpdateManager::Step()
{
    mTickState = mState.load();
    switch (mTickState) {
    case 0: break;
    case 1: CreateRegistry(); break;
    case 2: ScanFirst(); break;
    case 3: WaitForDevices(); break;
    case 4: SwitchToUpdateMode(); break;
    case 5: WaitForRestart(); break;
    case 6: StartUpdates(); break;
    case 7: FollowUpdates(); break;
    case 8: Finish(); break;
    case 9: Stopped(); break;
    case 10:
        mStatus = kStatusCancelled;
        End();
        break;
    default:
        AddLog("*ERROR!!");
        mStatus = kStatusInternalError;
        break;
    }
}

void CFirmwareUpdateManager::End()
{
    Terminate();
    QuitEventLoop(GetCurrentEventLoop());
}

void CFirmwareUpdateManager::CreateRegistry()
{
    delete mRegistry;
    AddLog("creating device manager");
    mRegistry = new TalvoDeviceManager();
    mLastChange = mRegistry->GetChange();
    AddLog("initializing device manager");
    const bool claimed = mRegistry->Initialize(kAppName, kVersion);
    if (!claimed)
        SetActionText("Device in use");
    mFound = 0;
    mStepsTotal = 5;
    mCurrentStep = 0;
    mLastChange = 0;
    Go(claimed ? 2 : 9);
    // Published last: whoever sees "in use" (the pane, then the user's
    // retry) sees the stopped state with it, and a retry answered at once
    // is not overwritten by this tick.
    mStatus = claimed ? kStatusScanning : kStatusDeviceOccupied;
}

void CFirmwareUpdateManager::ScanFirst()
{
    AddLog(" Scanning for Devices");
    SetActionText("Scanning for Talvo ZN");
    mStatus = kStatusScanning;
    mStepsTotal = 5;
    mCurrentStep = 1;
    GetConnectedDevices();
    UpdateDeviceListString();
    mLastChange = 0;
    mWaitStart = Seconds();
    Go(3);
}

void CFirmwareUpdateManager::WaitForDevices()
{
    GetConnectedDevices();
    UpdateDeviceListString();
    mRegistry->Lock();
    const unsigned long n = mRegistry->GetNumDevices();
    mRegistry->UnLock();
    if (n > 0) {
        AddLog(" Devices listed: " + std::to_string(n) + ", claimed: " + std::to_string(mFound));
        if (mFound >= n) {
            platform::SleepMs(1000);
            Go(4);
        } else {
            mStatus = kStatusError;
            Go(9);
        }
        return;
    }
    mStatus = kStatusNoDevice;
    if (Seconds() > mWaitStart + kFirstScanSeconds) {
        AddLog("Could not find any Talvo ZN");
        mStatus = kStatusAskUser;
        if (!mAskUser) {
            SetActionText("No Talvo ZN can be found.");
            Go(9);
        }
    }
}

void CFirmwareUpdateManager::NoDeviceLeft()
{
    SetActionText("No Talvo ZN can be found.");
    mStatus = kStatusNoDevice;
    mStepsTotal = 5;
    mCurrentStep = 1;
    Go(9);
}

void CFirmwareUpdateManager::SwitchToUpdateMode()
{
    if (mFound == 0) {
        NoDeviceLeft();
        return;
    }
    UpdateDeviceListString();
    mStatus = kStatusPreparing;
    mStepsTotal += 2 * mFound;
    ++mCurrentStep;
    const std::string action = "Found " + std::to_string(mFound) + " Talvo ZN, switching to Update Mode";
    SetActionText(action);
    AddLog(action);
    if (!mDevicesToSwitch.empty()) {
        TalvoDeviceInstanceInfo record = mDevicesToSwitch.back();
        mDevicesToSwitch.pop_back();
        ++mCurrentStep;
        if (!record.mInBIOS) {
            char line[256];
            std::snprintf(line, sizeof line, " rebooting %s ('%s')..", Text(record.mModelName),
                          Text(record.mSerialNumber));
            AddLog(line);
            auto device = std::make_unique<TalvoDeviceInterface>(record);
            if (!device->BootToBIOS()) {
                AddLog(" ERROR: a device could not be restarted, will ignore");
                --mFound;
            }
            AddLog(action);
        } else {
            Console("FUM device %s ('%s') already in USB Update mode\n", Text(record.mModelName),
                        Text(record.mSerialNumber));
            AddLog(std::string("Returning device (already in BIOS mode):") + Text(record.mModelName));
            mRegistry->ReturnDevice(this, record);
        }
    }
    // The last restart failed and no device is left to wait for: that ends
    // here, before the wait would count zero devices back as all of them.
    if (mDevicesToSwitch.empty() && mFound == 0) {
        NoDeviceLeft();
        return;
    }
    if (mDevicesToSwitch.empty()) {
        AddLog("Now waiting for device reboot");
        ++mCurrentStep;
        mWaitStart = Seconds();
        mLastChange = 0;
        Go(5);
        platform::SleepMs(500);
    }
}

void CFirmwareUpdateManager::WaitForRestart()
{
    mStatus = kStatusTalkingTo;
    const uint64_t change = mRegistry->GetChange();
    if (change != mLastChange) {
        AddLog(" Scanning for new Devices");
        mLastChange = change;
        GetReconnectedDevices();
        UpdateDeviceListString();
        ++mCurrentStep;
    }
    if (mFound == mDevicesInUpdateMode.size()) {
        char line[64];
        std::snprintf(line, sizeof line, " waited %ld..", Seconds() - mWaitStart);
        AddLog(line);
        AddLog("All devices rebooted - Configuring...");
        ++mCurrentStep;
        SetActionText("Configuring Talvo ZN....");
        Go(6);
    } else if (Seconds() > mWaitStart + kRestartSeconds) {
        if (mRestartRetries > 0 && !mAskUser) {
            --mRestartRetries;
            AddLog("Not all devices rebooted, retrying");
            mStatus = kStatusNone;
            Go(1);
        } else {
            AddLog("Not all devices rebooted, giving up");
            // The text first: whoever sees the question sees its text.
            SetActionText("Devices could not be rebooted");
            mStatus = kStatusAskUser;
        }
    }
}

void CFirmwareUpdateManager::StartUpdates()
{
    mStatus = kStatusBeginningUpdate;
    AddLog(" Starting Updates");
    mDevicesUpdated = 0;
    if (mDevicesInUpdateMode.empty()) {
        Go(8);
        return;
    }
    mCurrentStep = 0;
    uint64_t total = 0;
    int zn = 0, mirel = 0;
    for (const TalvoDeviceInstanceInfo& record : mDevicesInUpdateMode) {
        total += mPackage.GetNumBanksForProduct(Product(record));
        if (Product(record) == 1)
            ++mirel;
        else
            ++zn;
        ++mDevicesUpdated;
        mUpdateThreads.push_back(new FirmwareUpdateThread(this, record, &mPackage));
    }
    mStepsTotal = total;
    std::string action = "Updating ";
    if (zn > 0)
        action += std::to_string(zn) + " Talvo ZN" + (mirel > 0 ? " and " : "");
    if (mirel > 0)
        action += std::to_string(mirel) + " Talvo ZN Mirel";
    SetActionText(action);
    AddLog(action);
    LaunchThreads();
    Go(7);
}

void CFirmwareUpdateManager::LaunchThreads()
{
    for (FirmwareUpdateThread* thread : mUpdateThreads)
        thread->Start(true);
}

void CFirmwareUpdateManager::FollowUpdates()
{
    UpdateSystemActivity(UsrActivity);
    mStatus = kStatusUpdating;
    uint64_t burned = 0;
    bool allEnded = true;
    for (FirmwareUpdateThread* thread : mUpdateThreads) {
        burned += thread->GetNumBanksBurned();
        allEnded = allEnded && thread->IsTerminated();
    }
    mCurrentStep = burned;
    if (allEnded) {
        Go(8);
        return;
    }
    UpdateDeviceListString();
}

void CFirmwareUpdateManager::Finish()
{
    UpdateDeviceListString();
    mStatus = kStatusFinishing;
    mCurrentStep = mStepsTotal.load();
    AddLog("Updates are finished, catching threads");
    bool okay = true;
    while (!mUpdateThreads.empty()) {
        FirmwareUpdateThread* thread = mUpdateThreads.back();
        okay = okay && thread->GetDeviceUpdateOk();
        mUpdateThreads.pop_back();
        thread->Wait();
        delete thread;
    }
    // Nothing updated is no success.
    mAllUpdatesOkay = okay && mDevicesUpdated > 0;
    {
        std::lock_guard<std::mutex> lock(mTextLock);
        mDeviceList = " ";
    }
    if (mDevicesUpdated == 0) {
        mStatus = kStatusNoDevice;
    } else {
        SetActionText("Updates finished");
        mStatus = kStatusFinished;
    }
    CheckBIOSMode();
    End();
}

// Nothing moves on here but the user's answer. A stop that no question
// follows (status 10 or 12) ends the thread, so the pane can be left.
void CFirmwareUpdateManager::Stopped()
{
    const int32_t status = mStatus;
    if (status == kStatusError || status == kStatusNoDevice) {
        AddLog("Stopped without a question to the user, ending");
        End();
    }
}

void CFirmwareUpdateManager::GetConnectedDevices()
{
    mRegistry->Lock();
    const unsigned long n = mRegistry->GetNumDevices();
    uint64_t count = mFound;
    for (int product = 0; product < 3; ++product) {
        TalvoDeviceInstanceInfo record;
        while (mRegistry->GetMatchingDevice(this, "", "", product, kDeviceOldFirmware, &record)) {
            ++count;
            mDevicesToSwitch.push_back(record);
        }
    }
    mRegistry->UnLock();
    if (count != n) {
        AddLog("***ONE OR MORE DEVICES NEED SERVICE***");
        DescribeDevices(n);
    }
    mFound = count;
}

void CFirmwareUpdateManager::DescribeDevices(unsigned long count)
{
    mRegistry->Lock();
    for (unsigned long i = 0; i < count; ++i) {
        const TalvoDeviceInstanceInfo* record = mRegistry->GetInstance(i);
        if (!record)
            break;
        const int product = Product(*record);
        Console("Device %i (%p):\n", int(i), static_cast<const void*>(record));
        AddLog("Device " + std::to_string(i));
        Console("\tStatus: %s (%d), ProdIndex: %d, BIOS: %s\n", Text(record->mStatus), int(record->mState),
                    product, record->mInBIOS ? "Yes" : "No");
        AddLog(std::string("\tStatus: ") + Text(record->mStatus) + " (" + std::to_string(record->mState) +
               "), Prodindex: " + std::to_string(product) + ", Bios: " + (record->mInBIOS ? "1" : "0"));
        Console("\t%s ('%s'), serial: %s\n", Text(record->mModelName), Text(record->mDeviceName),
                    Text(record->mSerialNumber));
        AddLog(std::string("\t") + Text(record->mModelName) + " ('" + Text(record->mDeviceName) +
               "'), serial: " + Text(record->mSerialNumber));
        Console("\tZNOS: %s (%d)\n", Text(record->mFirmwareVersion), int(record->mFirmwareBuild));
        AddLog(std::string("\tZNOS: ") + Text(record->mFirmwareVersion) + " (" +
               std::to_string(record->mFirmwareBuild) + ")");
        if (record->mInBIOS) {
            AddLog("\tBIOS" + std::to_string(record->mBIOSRevision));
            Console("\tBIOS: %04x\n", unsigned(record->mBIOSRevision));
        }
    }
    mRegistry->UnLock();
}

void CFirmwareUpdateManager::GetReconnectedDevices()
{
    mRegistry->Lock();
    for (int product = 0; product < 3; ++product) {
        TalvoDeviceInstanceInfo record;
        while (mRegistry->GetMatchingDevice(this, "", "", product, kDeviceUpdateMode, &record)) {
            AddLog(kAddedLines[product]);
            AddLog(Text(record.mSerialNumber));
            mDevicesInUpdateMode.push_back(record);
        }
    }
    mRegistry->UnLock();
}

void CFirmwareUpdateManager::UpdateDeviceListString()
{
    std::string text;
    for (const TalvoDeviceInstanceInfo& record : mDevicesToSwitch)
        text += std::string(Text(record.mModelName)) + " (" + Text(record.mFirmwareVersion) + ")\n";
    if (!mUpdateThreads.empty()) {
        const char* separator = mUpdateThreads.size() > 2 ? ", " : "\n";
        for (const FirmwareUpdateThread* thread : mUpdateThreads) {
            text += Text(thread->GetDeviceInfo().mModelName);
            if (!thread->IsTerminated()) {
                const uint64_t total = thread->GetNumBanksTotal();
                const uint64_t percent = total ? std::min<uint64_t>(100, 100 * thread->GetNumBanksBurned() / total) : 0;
                text += " (" + std::to_string(percent) + "%)" + separator;
            } else if (thread->GetDeviceWasUptodate()) {
                text += " is up to date\n";
            } else if (thread->GetDeviceUpdateOk()) {
                text += " was updated successfully\n";
            } else {
                text += " encountered an error during the update (see log file for more information)\n";
            }
        }
    } else {
        const char* separator = mDevicesInUpdateMode.size() > 2 ? ", " : "\n";
        for (const TalvoDeviceInstanceInfo& record : mDevicesInUpdateMode)
            text += std::string(Text(record.mModelName)) + " (" + Text(record.mFirmwareVersion) + ")" + separator;
    }
    std::lock_guard<std::mutex> lock(mTextLock);
    mDeviceList = text;
}

void CFirmwareUpdateManager::CheckBIOSMode()
{
    delete mRegistry;
    mRegistry = new TalvoDeviceManager();
    mLastChange = mRegistry->GetChange();
    if (!mRegistry->Initialize(kAppName, kVersion))
        return;
    mRegistry->Idle();
    mFound = 0;
    mDevicesToSwitch.clear();
    GetConnectedDevices();
    while (!mDevicesToSwitch.empty()) {
        TalvoDeviceInstanceInfo record = mDevicesToSwitch.back();
        mDevicesToSwitch.pop_back();
        if (!record.mInBIOS)
            continue;
        auto device = std::make_unique<TalvoDeviceInterface>(record);
        if (device->OpenDevice())
            device->BootToNormalOperation();
        device->CloseDevice();
    }
}

} // namespace installer
