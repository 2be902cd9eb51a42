#include "installer/manager/CFirmwareUpdateManager.h"

#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/registry/TalvoDeviceManager.h"
#include "framework/io/File.h"
#include "framework/text/Char.h"
#include "framework/threading/Atomic.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "installer/update/TalvoDeviceInterface.h"
#include "installer/update/WholeSystem.h"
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
    platform::log::LogIfFailed(Wait(), "Wait");
    for (FirmwareUpdateThread* thread : mUpdateThreads)
        delete thread;
    delete mRegistry;
}

int CFirmwareUpdateManager::Product(const TalvoDeviceInstanceInfo& record)
{
    return record.mDefinition ? record.mDefinition->mProduct : 0;
}

long CFirmwareUpdateManager::Seconds() { return long(platform::clock::Now() / platform::clock::kNsPerSec); }

CFirmwareUpdateManager::Progress CFirmwareUpdateManager::GetProgress() const
{
    std::unique_lock<std::mutex> lock(mProgressLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        ReadWaits();
        lock.lock();
    }
    return mProgress;
}

Morvex::Char::FixedString<80> CFirmwareUpdateManager::GetCurrentFirmwareRevision() const
{
    std::lock_guard<std::mutex> lock(mProgressLock);
    return mFirmwareRevision;
}

void CFirmwareUpdateManager::SetStatus(int32_t status)
{
    Publish([&](Progress& p) { p.status = status; });
}

void CFirmwareUpdateManager::SetActionText(const std::string& text)
{
    Publish([&](Progress& p) { p.action = text; });
}

void CFirmwareUpdateManager::Ask(int32_t status, const char* action)
{
    Publish([&](Progress& p) {
        if (action)
            p.action = action;
        p.status = status;
        ++p.question;
        mOpenQuestion = {p.question, status, false};
    });
}

int32_t CFirmwareUpdateManager::TakeQuestion(uint32_t number)
{
    std::lock_guard<std::mutex> lock(mProgressLock);
    if (number == 0 || mOpenQuestion.number != number || mOpenQuestion.shown)
        return kStatusNone;
    mOpenQuestion.shown = true;
    mSuspended = true;
    return mOpenQuestion.status;
}

bool CFirmwareUpdateManager::SettleQuestion()
{
    std::lock_guard<std::mutex> lock(mProgressLock);
    if (mOpenQuestion.shown)
        return false;
    mOpenQuestion = {};
    return true;
}

void CFirmwareUpdateManager::CloseQuestion()
{
    std::lock_guard<std::mutex> lock(mProgressLock);
    mOpenQuestion = {};
}

void CFirmwareUpdateManager::AdvanceStep()
{
    Publish([](Progress& p) { p.step = std::min(p.step + 1, p.total); });
}

void CFirmwareUpdateManager::AddLog(const std::string& text)
{
    Console("FUM: %s\n", text.c_str());
    mLog.push_back(text);
}

// The state the answer sets is kept by a tick running meanwhile (Go); the
// restarts' Retry is the next tick's to carry out, on the manager's thread.
void CFirmwareUpdateManager::UserWishesToRetry()
{
    Suspend();
    CloseQuestion();
    if (GetCurrentStatus() == kStatusDeviceOccupied) {
        mState = 1;
        SetStatus(kStatusNone);
    } else if (mState == 3) {
        mState = 2;
        SetStatus(kStatusNoDevice);
    } else if (mState == 5) {
        mRetryRestarts = true;
    }
    Resume();
}

// The question whose sheet was closed is asked again, with a new number (its
// status stays as asked); with none shown, nothing is asked.
void CFirmwareUpdateManager::AskAgain()
{
    Publish([&](Progress& p) {
        if (!mOpenQuestion.shown)
            return;
        ++p.question;
        mOpenQuestion = {p.question, mOpenQuestion.status, false};
    });
    Resume();
}

// Threads made after this are stopped as they are added (StartUpdates), so
// none escapes the cancel.
void CFirmwareUpdateManager::UserWishesToCancel()
{
    CloseQuestion();
    StopUpdates();
    mState = 10;
    Resume();
}

void CFirmwareUpdateManager::StopUpdates()
{
    std::lock_guard<std::mutex> lock(mThreadsLock);
    mCancelled = true;
    for (FirmwareUpdateThread* thread : mUpdateThreads)
        thread->Terminate();
}

int CFirmwareUpdateManager::Run()
{
    AddLog("---- start ----");
    InitWindowThread();
    AddLog("loading firmware");
    const bool loaded = mPackage.Load(kPackagePath);
    if (loaded) {
        std::lock_guard<std::mutex> lock(mProgressLock);
        mFirmwareRevision = mPackage.GetFirmwareForProduct(0);
    } else {
        AddLog("WARNING: UNABLE TO LOAD FIRMWARE PACKAGE*****");
    }
    // A package read in part is never written, nor one that lacks part of a
    // system it installs: what the reader kept of it goes, and the
    // installation ends before any device is touched.
    if (const char* refusal = loaded ? SystemsNotWhole() : "The firmware package could not be read.") {
        mPackage.Release();
        Publish([&](Progress& p) {
            p.action = refusal;
            p.status = kStatusError;
        });
        Begin(9);
    } else {
        Begin(1);
    }
    AddLog("starting timer");
    StartTimer(1, kTimerPeriodMs);
    AddLog("*** RunMessageLoop");
    while (!ShallTerminate())
        RunMessageLoop();
    AddLog("*** RunMessageLoop exit");
    StopTimer(1);
    // Asked to end from outside while updates run: they stop at their safe
    // points and end before the claim is given up with the registry.
    StopUpdates();
    for (FirmwareUpdateThread* thread : mUpdateThreads)
        platform::log::LogIfFailed(thread->Wait(), "Wait");
    if (mRegistry)
        mRegistry->Idle();
    delete mRegistry;
    mRegistry = nullptr;
    TermWindowThread();
    AddLog("done");
    WriteLogFile();
    return 0;
}

// Every product image of the package holds its whole system (WholeSystem.h);
// the refusal's action text when one does not, null otherwise.
const char* CFirmwareUpdateManager::SystemsNotWhole()
{
    const char* refusal = nullptr;
    for (int product = 0; product < 3; ++product) {
        if (mPackage.GetNumBanksForProduct(product) == 0)
            continue;
        if (const std::optional<unsigned> missing = MissingSystemBank(mPackage, product)) {
            AddLog(std::string("The firmware package does not hold the whole firmware of ") +
                   kTalvoDeviceDefinitions[product].mModelName + ": bank " + std::to_string(*missing) +
                   " is missing; nothing is installed");
            refusal = "The firmware package is not whole.";
        }
    }
    return refusal;
}

// The first state, unless the user's cancel came first (the page removed
// right after it made the manager): that one is kept.
void CFirmwareUpdateManager::Begin(int32_t first)
{
    int32_t initial = 0;
    mState.compare_exchange_strong(initial, first);
}

void CFirmwareUpdateManager::WriteLogFile()
{
    Morvex::IO::File file;
    if (!file.Open(kLogPath, Morvex::IO::File::kModeAppend))
        return;
    for (const std::string& line : mLog) {
        char buffer[kLogLineBuffer];
        const int n = std::snprintf(buffer, sizeof buffer, "%s\r\n", line.c_str());
        platform::log::LogIfFailed(file.Write(buffer, std::min(size_t(n), sizeof buffer - 1)), "Write");
    }
    platform::log::LogIfFailed(file.Close(), "Close");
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
    case 10: Cancelled(); break;
    default:
        AddLog("*ERROR!!");
        SetStatus(kStatusInternalError);
        break;
    }
}

void CFirmwareUpdateManager::End()
{
    Terminate();
    platform::log::LogIfRefused(QuitEventLoop(GetCurrentEventLoop()), "QuitEventLoop");
}

// The claim, once made, is held to the end of Run: a start over (the
// restarts tried again) keeps the registry and gives back the records it
// handed out, so no other program claims the synthesizers in between. Only a
// registry that was refused (the user's retry after "in use") is made anew:
// it holds nothing, and stays refused for its lifetime.
void CFirmwareUpdateManager::CreateRegistry()
{
    const bool holding = mRegistry && mRegistry->IsMaster();
    if (holding) {
        AddLog("keeping the device manager and its claim");
        ReturnClaimedRecords();
    } else {
        delete mRegistry;
        AddLog("creating device manager");
        mRegistry = new TalvoDeviceManager();
        AddLog("initializing device manager");
    }
    const bool claimed = holding || mRegistry->Initialize(kAppName, kVersion);
    if (!claimed)
        SetActionText("Device in use");
    // A new claim starts afresh: the records of an earlier attempt belong to
    // the registry just deleted.
    mFound = 0;
    mLeftOut = 0;
    mDevicesToSwitch.clear();
    mDevicesInUpdateMode.clear();
    mAwaited.clear();
    mBackInNormalOperation.clear();
    mRestarted.clear();
    mRestartDeadline = 0;
    mRestartQuestion = false;
    mRetryRestarts = false;
    Publish([](Progress& p) {
        p.total = 5;
        p.step = 0;
    });
    mLastChange = 0;
    Go(claimed ? 2 : 9);
    // Published last: whoever sees "in use" (the pane, then the user's
    // retry) sees the stopped state with it, and a retry answered at once
    // is not overwritten by this tick.
    if (claimed)
        SetStatus(kStatusScanning);
    else
        Ask(kStatusDeviceOccupied);
}

void CFirmwareUpdateManager::ReturnClaimedRecords()
{
    for (TalvoDeviceInstanceInfo& record : mRegistry->CopyDeviceList())
        if (record.mOwner == this)
            mRegistry->ReturnDevice(this, record);
}

void CFirmwareUpdateManager::ScanFirst()
{
    AddLog(" Scanning for Devices");
    Publish([](Progress& p) {
        p.action = "Scanning for Talvo ZN";
        p.status = kStatusScanning;
        p.total = 5;
        p.step = 1;
    });
    GetConnectedDevices();
    UpdateDeviceListString();
    mLastChange = 0;
    mWaitStart = Seconds();
    mAsked = false;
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
        // A synthesizer appeared while the no-device question is open: the
        // question is settled here, before anything moves on (the second's
        // wait below included), unless its sheet is shown already; then the
        // user's answer decides.
        if (mAsked && !SettleQuestion())
            return;
        mAsked = false;
        AddLog(" Devices listed: " + std::to_string(n) + ", claimed: " + std::to_string(mFound));
        if (mFound >= n) {
            platform::SleepMs(1000);
            Go(4);
        } else {
            SetStatus(kStatusError);
            Go(9);
        }
        return;
    }
    if (Seconds() <= mWaitStart + kFirstScanSeconds) {
        SetStatus(kStatusNoDevice);
        return;
    }
    // Asked once; the question stays open (its status with it) until the
    // user answers or a synthesizer appears.
    if (mAsked)
        return;
    mAsked = true;
    AddLog("Could not find any Talvo ZN");
    if (!mAskUser) {
        SetActionText("No Talvo ZN can be found.");
        Go(9);
    }
    Ask(kStatusAskUser);
}

void CFirmwareUpdateManager::NoDeviceLeft()
{
    Go(9);
    Publish([](Progress& p) {
        p.action = "No Talvo ZN can be found.";
        p.status = kStatusNoDevice;
        p.total = 5;
        p.step = 1;
    });
}

void CFirmwareUpdateManager::SwitchToUpdateMode()
{
    if (mFound == 0) {
        NoDeviceLeft();
        return;
    }
    UpdateDeviceListString();
    mSwitchingBegan = true;
    const std::string action = "Found " + std::to_string(mFound) + " Talvo ZN, switching to Update Mode";
    const uint64_t found = mFound;
    Publish([&](Progress& p) {
        p.status = kStatusPreparing;
        p.total += 2 * found;
        p.action = action;
    });
    AdvanceStep();
    AddLog(action);
    if (!mDevicesToSwitch.empty()) {
        TalvoDeviceInstanceInfo record = mDevicesToSwitch.back();
        mDevicesToSwitch.pop_back();
        AdvanceStep();
        mAwaited.push_back(record);
        if (!record.mInBIOS) {
            if (!RestartIntoUpdateMode(record)) {
                AddLog(" ERROR: a device could not be restarted, will ignore");
                ++mLeftOut;
                --mFound;
                mAwaited.pop_back();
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
        AdvanceStep();
        mWaitStart = Seconds();
        mLastChange = 0;
        Go(5);
        platform::SleepMs(500);
    }
}

bool CFirmwareUpdateManager::RestartIntoUpdateMode(const TalvoDeviceInstanceInfo& record)
{
    char line[256];
    std::snprintf(line, sizeof line, " rebooting %s ('%s')..", Text(record.mModelName), Text(record.mSerialNumber));
    AddLog(line);
    auto device = std::make_unique<TalvoDeviceInterface>(record);
    if (!device->BootToBIOS()) {
        if (device->LastIdentity() == TalvoDeviceInterface::Identity::Another)
            AddLog(std::string(" ERROR: the synthesizer at the port of ") + Text(record.mModelName) + " ('" +
                   Text(record.mSerialNumber) + "') is '" + device->FoundSerialNumber() + "'; it is not restarted");
        return false;
    }
    mRestartDeadline = Seconds() + kRestartSeconds;
    if (std::none_of(mRestarted.begin(), mRestarted.end(),
                     [&](const TalvoDeviceInstanceInfo& r) { return SameSynthesizer(r, record); }))
        mRestarted.push_back(record);
    return true;
}

// The user's Retry: a claimed synthesizer that acknowledged the restart
// without making it, or came back in normal operation, is asked again; the
// wait starts again and the question is asked again when it runs out.
void CFirmwareUpdateManager::RetryRestarts()
{
    AddLog("Retry: the synthesizers not back are restarted again and awaited");
    for (const TalvoDeviceInstanceInfo& listed : mRegistry->CopyDeviceList()) {
        if (listed.mOwner != this || listed.mInBIOS || listed.mState < kDeviceOldFirmware || !Awaited(listed))
            continue;
        if (!RestartIntoUpdateMode(listed)) {
            AddLog(" ERROR: a device could not be restarted");
            continue;
        }
        mBackInNormalOperation.erase(std::remove_if(mBackInNormalOperation.begin(), mBackInNormalOperation.end(),
                                                    [&](const TalvoDeviceInstanceInfo& r) { return r.mID == listed.mID; }),
                                     mBackInNormalOperation.end());
    }
    mWaitStart = Seconds();
    mLastChange = 0;
    mRestartQuestion = false;
}

// Every awaited device back in update mode (each record matches one awaited
// device, so equal counts mean all of them) starts the updates. One back in
// normal operation is not counted: its update would fail; it is kept for the
// user's Retry, which restarts it again.
void CFirmwareUpdateManager::WaitForRestart()
{
    if (mRetryRestarts.exchange(false))
        RetryRestarts();
    if (!mRestartQuestion)
        SetStatus(kStatusTalkingTo);
    const uint64_t change = mRegistry->GetChange();
    if (change != mLastChange) {
        AddLog(" Scanning for new Devices");
        mLastChange = change;
        DropDepartedDevices();
        GetReconnectedDevices();
        UpdateDeviceListString();
        AdvanceStep();
    }
    if (mDevicesInUpdateMode.size() == mAwaited.size()) {
        // Every one is back while the restarts' question is open: settled
        // here, unless its sheet is shown already (the user's answer decides).
        if (mRestartQuestion && !SettleQuestion())
            return;
        mRestartQuestion = false;
        char line[64];
        std::snprintf(line, sizeof line, " waited %ld..", Seconds() - mWaitStart);
        AddLog(line);
        AddLog("All devices rebooted - Configuring...");
        AdvanceStep();
        SetActionText("Configuring Talvo ZN....");
        Go(6);
    } else if (!mRestartQuestion && Seconds() > mWaitStart + kRestartSeconds) {
        if (mRestartRetries > 0 && !mAskUser) {
            --mRestartRetries;
            AddLog("Not all devices rebooted, retrying");
            Go(1);
            SetStatus(kStatusNone);
        } else {
            // Asked once; the question stays open until the user answers
            // (or every device is back, which starts the updates).
            AddLog("Not all devices rebooted, giving up");
            mRestartQuestion = true;
            Ask(kStatusAskUser, "Devices could not be rebooted");
        }
    }
}

void CFirmwareUpdateManager::ClaimReturningDevices()
{
    DropDepartedDevices();
    GetReconnectedDevices();
}

bool CFirmwareUpdateManager::Back(const TalvoDeviceInstanceInfo& record) const
{
    const auto same = [&](const TalvoDeviceInstanceInfo& r) { return SameSynthesizer(record, r); };
    return std::any_of(mDevicesInUpdateMode.begin(), mDevicesInUpdateMode.end(), same) ||
           std::any_of(mBackInNormalOperation.begin(), mBackInNormalOperation.end(), same);
}

bool CFirmwareUpdateManager::RestartsUnderWay() const
{
    return mRegistry && Seconds() <= mRestartDeadline &&
           std::any_of(mRestarted.begin(), mRestarted.end(),
                       [&](const TalvoDeviceInstanceInfo& r) { return !Back(r); });
}

// A device claimed back that the registry no longer lists in update mode or
// normal operation has left (its record goes with its removal): it is dropped,
// and awaited again should it come back.
void CFirmwareUpdateManager::DropDepartedDevices()
{
    const std::vector<TalvoDeviceInstanceInfo> listed = mRegistry->CopyDeviceList();
    DropDeparted(mDevicesInUpdateMode, listed);
    DropDeparted(mBackInNormalOperation, listed);
}

void CFirmwareUpdateManager::DropDeparted(std::vector<TalvoDeviceInstanceInfo>& records,
                                          const std::vector<TalvoDeviceInstanceInfo>& listed)
{
    for (auto it = records.begin(); it != records.end();) {
        const bool present = std::any_of(listed.begin(), listed.end(), [&](const TalvoDeviceInstanceInfo& r) {
            return r.mID == it->mID && r.mState >= kDeviceUpdateMode;
        });
        if (present) {
            ++it;
            continue;
        }
        AddLog(std::string(" -Device left: ") + Text(it->mSerialNumber));
        it = records.erase(it);
    }
}

bool CFirmwareUpdateManager::SameSynthesizer(const TalvoDeviceInstanceInfo& a, const TalvoDeviceInstanceInfo& b)
{
    const bool bySerial = !a.mSerialNumber.IsEmpty();
    return bySerial ? Morvex::Char::Equal(Text(a.mSerialNumber), Text(b.mSerialNumber))
                    : a.mLocationID == b.mLocationID;
}

bool CFirmwareUpdateManager::Awaited(const TalvoDeviceInstanceInfo& record) const
{
    const auto back = [&](const TalvoDeviceInstanceInfo& a) {
        return std::any_of(mDevicesInUpdateMode.begin(), mDevicesInUpdateMode.end(),
                           [&](const TalvoDeviceInstanceInfo& r) { return SameSynthesizer(a, r); });
    };
    return std::any_of(mAwaited.begin(), mAwaited.end(), [&](const TalvoDeviceInstanceInfo& a) {
        return SameSynthesizer(a, record) && !back(a);
    });
}

// The total is the sum of the threads' own totals, which count what their
// progress counts.
void CFirmwareUpdateManager::StartUpdates()
{
    SetStatus(kStatusBeginningUpdate);
    AddLog(" Starting Updates");
    mDevicesUpdated = 0;
    if (mDevicesInUpdateMode.empty()) {
        Go(8);
        return;
    }
    uint64_t total = 0;
    int zn = 0, mirel = 0;
    for (const TalvoDeviceInstanceInfo& record : mDevicesInUpdateMode) {
        if (Product(record) == 1)
            ++mirel;
        else
            ++zn;
        ++mDevicesUpdated;
        auto* thread = new FirmwareUpdateThread(this, record, &mPackage);
        total += thread->GetNumBanksTotal();
        std::lock_guard<std::mutex> lock(mThreadsLock);
        mUpdateThreads.push_back(thread);
        if (mCancelled)
            thread->Terminate();
    }
    std::string action = "Updating ";
    if (zn > 0)
        action += std::to_string(zn) + " Talvo ZN" + (mirel > 0 ? " and " : "");
    if (mirel > 0)
        action += std::to_string(mirel) + " Talvo ZN Mirel";
    Publish([&](Progress& p) {
        p.step = 0;
        p.total = total;
        p.action = action;
    });
    AddLog(action);
    LaunchThreads();
    Go(7);
}

void CFirmwareUpdateManager::LaunchThreads()
{
    for (FirmwareUpdateThread* thread : mUpdateThreads)
        platform::log::LogIfFailed(thread->Start(true), "Start");
}

bool CFirmwareUpdateManager::ThreadsEnded() const
{
    return std::all_of(mUpdateThreads.begin(), mUpdateThreads.end(),
                       [](const FirmwareUpdateThread* thread) { return thread->IsTerminated(); });
}

uint64_t CFirmwareUpdateManager::StepsBurned() const
{
    uint64_t burned = 0;
    for (const FirmwareUpdateThread* thread : mUpdateThreads)
        burned += thread->GetNumBanksBurned();
    return burned;
}

void CFirmwareUpdateManager::FollowUpdates()
{
    platform::log::LogIfRefused(UpdateSystemActivity(UsrActivity), "UpdateSystemActivity");
    const uint64_t burned = StepsBurned();
    Publish([&](Progress& p) {
        p.status = kStatusUpdating;
        p.step = burned;
    });
    if (ThreadsEnded()) {
        Go(8);
        return;
    }
    UpdateDeviceListString();
}

std::string CFirmwareUpdateManager::ThreadOutcome(const FirmwareUpdateThread& thread) const
{
    if (thread.GetDeviceWasUptodate())
        return " is up to date";
    if (thread.GetDeviceUpdateOk())
        return " was updated successfully";
    if (thread.GetDeviceLeft())
        return " was disconnected before its update ended (see log file for more information)";
    if (thread.GetUpdateStopped() || mCancelled)
        return " was not updated completely: the update was cancelled";
    return " encountered an error during the update (see log file for more information)";
}

bool CFirmwareUpdateManager::CollectThreads()
{
    bool okay = true;
    while (!mUpdateThreads.empty()) {
        FirmwareUpdateThread* thread = mUpdateThreads.back();
        platform::log::LogIfFailed(thread->Wait(), "Wait");
        okay = okay && thread->GetDeviceUpdateOk();
        AddLog(std::string(Text(thread->GetDeviceInfo().mModelName)) + " ('" +
               Text(thread->GetDeviceInfo().mSerialNumber) + "')" + ThreadOutcome(*thread));
        {
            std::lock_guard<std::mutex> lock(mThreadsLock);
            mUpdateThreads.pop_back();
        }
        delete thread;
    }
    return okay;
}

void CFirmwareUpdateManager::Finish()
{
    UpdateDeviceListString();
    Publish([](Progress& p) {
        p.status = kStatusFinishing;
        p.step = p.total;
    });
    AddLog("Updates are finished, catching threads");
    const bool okay = CollectThreads();
    // Nothing updated is no success, nor is a claimed device left out.
    mAllUpdatesOkay = okay && mDevicesUpdated > 0 && mLeftOut == 0;
    Publish([&](Progress& p) {
        p.devices = " ";
        if (mDevicesUpdated == 0) {
            p.status = kStatusNoDevice;
        } else {
            p.action = "Updates finished";
            p.status = kStatusFinished;
        }
    });
    CheckBIOSMode();
    End();
}

// A cancel: the update threads were asked to stop (UserWishesToCancel); the
// manager follows them until every one has ended, then reports what each left
// and brings the devices it switched back into normal operation.
void CFirmwareUpdateManager::Cancelled()
{
    SetStatus(kStatusCancelled);
    if (!ThreadsEnded()) {
        const uint64_t burned = StepsBurned();
        Publish([&](Progress& p) { p.step = std::min(burned, p.total); });
        UpdateDeviceListString();
        return;
    }
    // A cancel right after a restart: the synthesizer is on its way back;
    // the last check waits for it (at most until 30 s after the last
    // restart), so that one coming back whole in update mode is started.
    const bool updated = !mUpdateThreads.empty();
    if (!updated && RestartsUnderWay()) {
        ClaimReturningDevices();
        UpdateDeviceListString();
        return;
    }
    UpdateDeviceListString();
    // A cancelled installation is no success whatever the threads did; each one's outcome is logged.
    (void)CollectThreads();
    mAllUpdatesOkay = false;
    if (!updated)
        for (const TalvoDeviceInstanceInfo& record : mAwaited) {
            const std::string name = std::string(Text(record.mModelName)) + " ('" + Text(record.mSerialNumber) + "')";
            const bool inNormalOperation =
                std::any_of(mBackInNormalOperation.begin(), mBackInNormalOperation.end(),
                            [&](const TalvoDeviceInstanceInfo& r) { return SameSynthesizer(record, r); });
            if (inNormalOperation)
                AddLog(name + " came back in normal operation, not in USB Update Mode; it was not updated");
            else if (Awaited(record)) // not back yet
                AddLog(name + " was not back from its restart when the update was cancelled; a device left in USB "
                              "Update Mode is updated by the next installation");
        }
    if (mSwitchingBegan)
        CheckBIOSMode();
    End();
}

// Nothing moves on here but the user's answer. A stop that no question
// follows (status 10 or 12) ends the thread, so the pane can be left.
void CFirmwareUpdateManager::Stopped()
{
    const int32_t status = GetCurrentStatus();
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
            // Not one of the devices switched for this installation: it stays
            // claimed (so it is not handed out again) and is not updated.
            if (!Awaited(record)) {
                AddLog(std::string(" +Ignored a device not found at the start: ") + Text(record.mSerialNumber));
                continue;
            }
            // Back, but not in update mode: not restarted as asked. It stays
            // claimed and uncounted; the user's Retry restarts it again.
            if (!record.mInBIOS) {
                AddLog(std::string(" +Back in normal operation, not in USB Update Mode: ") +
                       Text(record.mSerialNumber));
                mBackInNormalOperation.push_back(record);
                continue;
            }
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
            } else {
                text += ThreadOutcome(*thread) + "\n";
            }
        }
    } else {
        const char* separator = mDevicesInUpdateMode.size() > 2 ? ", " : "\n";
        for (const TalvoDeviceInstanceInfo& record : mDevicesInUpdateMode)
            text += std::string(Text(record.mModelName)) + " (" + Text(record.mFirmwareVersion) + ")" + separator;
    }
    Publish([&](Progress& p) { p.devices = text; });
}

// The end of an installation: each synthesizer it claimed that is in update
// mode now is started into normal operation, when it is that synthesizer (its
// serial number read from it) and holds its completion mark; one whose mark is
// erased (its update failed or was stopped after the mark's erase) stays in
// its boot loader with its half-written firmware, for the next installation
// to finish. Nothing else is touched. The registry, and with it the claim, stays
// until Run ends.
void CFirmwareUpdateManager::CheckBIOSMode()
{
    for (const TalvoDeviceInstanceInfo& record : ClaimedSynthesizers()) {
        auto device = std::make_unique<TalvoDeviceInterface>(record);
        const std::string name = std::string(Text(record.mModelName)) + " ('" + Text(record.mSerialNumber) + "')";
        if (!device->OpenDevice())
            AddLog(name + " is not at its port now; nothing is sent to it");
        else if (!device->IsInBIOS())
            AddLog(name + " runs in normal operation");
        else {
            if (device->CheckIdentity() != TalvoDeviceInterface::Identity::Claimed)
                AddLog(name + ": the synthesizer at its port is not it; it is not restarted");
            else if (!device->IsFirmwareMarkedComplete())
                AddLog(name + " is left in USB Update Mode: its update is not complete; the next installation "
                              "updates it");
            else if (device->BootToNormalOperation())
                AddLog(name + " is started into normal operation");
            else
                AddLog(name + " could not be started into normal operation");
        }
        device->CloseDevice();
    }
}

// The synthesizers claimed at the start, each by its latest record: the one
// claimed back after its restart (its location then), else the first.
std::vector<TalvoDeviceInstanceInfo> CFirmwareUpdateManager::ClaimedSynthesizers() const
{
    std::vector<TalvoDeviceInstanceInfo> claimed;
    for (const TalvoDeviceInstanceInfo& first : mAwaited) {
        const auto same = [&](const TalvoDeviceInstanceInfo& r) { return SameSynthesizer(first, r); };
        auto back = std::find_if(mDevicesInUpdateMode.begin(), mDevicesInUpdateMode.end(), same);
        if (back == mDevicesInUpdateMode.end()) {
            back = std::find_if(mBackInNormalOperation.begin(), mBackInNormalOperation.end(), same);
            if (back == mBackInNormalOperation.end()) {
                claimed.push_back(first);
                continue;
            }
        }
        claimed.push_back(*back);
    }
    return claimed;
}

} // namespace installer
