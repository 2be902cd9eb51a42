// The application's device work on the main thread, one idle tick at a
// time: the first scan and the help while no synthesizer is attached, the
// boot state machine that brings the confirmed synthesizer into its update
// mode and makes it the active device, the reboot back into normal
// operation, and the device list's changes.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/app/ErrorLog.h"
#include "controlcenter/app/RegistryRecords.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "platform/system/ProcessExit.h"
#include "platform/system/WallClock.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include "plugin/util/StepLog.h"

namespace {

// The boot's time-out counts the synthesizer's silence only: no tick waits
// for the user (a warning a rescan raises is asked, not waited for), so the
// boot's steps go on while the user reads one, and a synthesizer that
// answers ends its boot within it.
constexpr double kBootTimeoutSeconds = 30;
constexpr double kRebootWaitSeconds = 30;
constexpr double kHelpIntervalSeconds = 15;
constexpr int kBootProgressBase = 9;
constexpr double kBootSteps = 15;
constexpr const char* kLookingForDevices = "Looking for devices";

enum BootState { kBootStart = 0, kBootMatch = 1, kBootReady = 2, kBootDetach = 4, kBootReturn = 5, kBootDone = 6 };

std::time_t Now() { return platform::wallclock::Now(); }

} // namespace

void ControlCenterApp::Idle()
{
    if (!mFirstIdleDone) {
        IdleFirstTick();
        return;
    }
    // While a transfer runs its progress reports serve these ticks: the
    // registry's idle, which opens and reads a synthesizer plugged in
    // meanwhile, waits until the transfer has ended.
    if (IsBusy() && mTaskRunning) {
        SetValue(kProgress, GetProgressLevel());
        return;
    }
    gTalvoDeviceManager.Idle();
    if (mBootRequested) {
        mBootRequested = false;
        mBootRunning = true;
        mBootProgressBase = kBootProgressBase;
        return;
    }
    if (mBootRunning) {
        if (mBootState > kBootStart && double(Now() - mRebootStartTime) > kBootTimeoutSeconds) {
            debug("BOOTUP TIMEOUT REACHED\n");
            mProgressWindow.Stop();
            CloseOkMessage();
            const bool quit = DisplayYesNoMessage("A communication error occurred",
                                                  "Press 'Dump Log' to create a logfile on the desktop or 'Quit' to "
                                                  "simply exit Talvo Control Center.",
                                                  "Quit", "Dump Log");
            if (!quit)
                DumpErrorLog();
            mBootRunning = false;
            platform::process::Exit(0);
            return;
        }
        RescanDevices();
        mProgressLevel = (mBootState + mBootProgressBase) / kBootSteps * 100.0;
        SetValue(kProgress, static_cast<int>(mProgressLevel));
        RunBootStep();
        return;
    }
    if (GetValue(kTalvoSelected) != 0) {
        // (Gone as an answer learned it stays gone: the device link answers
        // "gone" once after a pull, and a replug at the same place since
        // would be detected as the synthesizer in use.)
        if (mInUseGone || !InUseThere())
            LeaveGoneInUse();
        return;
    }
    if (GetValue(kTalvoBooting) != 0) {
        const double elapsed = double(Now() - mRebootStartTime);
        if (elapsed > kRebootWaitSeconds) {
            SetValue(kTalvoBooting, 0);
            mProgressWindow.Stop();
            CloseOkMessage();
        } else {
            mProgressLevel = elapsed / kRebootWaitSeconds * 100.0;
            SetValue(kProgress, static_cast<int>(mProgressLevel));
        }
    } else {
        IdleNoDeviceHelp();
    }
    IdleDeviceListChange();
}

void ControlCenterApp::LearnDeviceLayer()
{
    if (IsBusy())
        return;
    if (GetValue(kTalvoSelected) == 0) {
        if (RowsOutdated())
            mOccasion.PageChanged();
        return;
    }
    // The detection takes the device link's one "gone" answer after a pull:
    // kept here for the tick.
    if (!mInUseGone && mDevice.GetActiveDevice() && !InUseThere()) {
        mInUseGone = true;
        DeviceInUseChanged();
    }
}

bool ControlCenterApp::InUseThere()
{
    const bool detected = mDevice.DetectDevice();
    return detected && registryrecords::Listed(mChosenTalvo.mID);
}

void ControlCenterApp::LeaveGoneInUse()
{
    // Recorded first, so that nothing answered from here on (the name
    // sheet's OK among them) acts on it.
    DeviceInUseChanged();
    RescanDevices();
    ShowChooserScreen();
    SetBusy(false);
}

bool ControlCenterApp::MayActOnInUse(const char* command)
{
    LearnDeviceLayer();
    if (!mInUseGone)
        return true;
    debug("%s refused: the synthesizer in use went\n", command);
    LeaveGoneInUse();
    return false;
}

bool ControlCenterApp::RebootAwaited() const
{
    return mRebootAwaited && double(Now() - mRebootStartTime) <= kRebootWaitSeconds;
}

void ControlCenterApp::IdleFirstTick()
{
    mProgressWindow.Start(true, kLookingForDevices);
    debugIfFailed(gTalvoDeviceManager.Initialize("Talvo Control Center", mAppVersion), "Initialize (the device claim)");
    gTalvoDeviceManager.Lock();
    const unsigned long count = gTalvoDeviceManager.GetNumDevices();
    gTalvoDeviceManager.UnLock();
    if (count == 0) {
        DisplayProgressText("Please attach your Talvo ZN to the computer", "Scanning for devices ...");
        mWaitingForDevice = true;
    } else {
        mProgressWindow.Stop();
    }
    mLastHelpTime = Now();
    mFirstIdleDone = true;
}

void ControlCenterApp::IdleNoDeviceHelp()
{
    const std::time_t now = Now();
    if (mWaitingForDevice && mLastHelpTime > 0 && double(now - mLastHelpTime) > kHelpIntervalSeconds) {
        if (!mOkMessage || !mOkMessage->IsAsked()) {
            mProgressWindow.Stop();
            DisplayOkMessage("No Talvo ZN can be found.",
                             "Please proceed as following:\n\n- Remove ALL cables including USB, power and audio "
                             "cables from your Talvo ZN\n- Wait for 30 seconds\n- Hold the \"EXIT\" key which is "
                             "located left to the display while plugging in the power cable\n- Wait until your Talvo "
                             "ZN shows \"USB Update Mode\"\n- Plug-in the USB cable");
        }
        mLastHelpTime = now;
    }
    // The help's OK brings the search back, while there is still nothing to
    // find (the help's OK pressed as the first synthesizer came is not).
    if (OkMessagePressed()) {
        mOkPressTaken = true;
        if (mWaitingForDevice)
            mProgressWindow.Start(true, kLookingForDevices);
    }
}

void ControlCenterApp::IdleDeviceListChange()
{
    const uint64_t change = gTalvoDeviceManager.GetChange();
    if (change == mLastDeviceChange)
        return;
    mLastDeviceChange = change;
    // A synthesizer went or came: the chooser's rows are its page, and a
    // question asked on them answers nothing any more.
    mOccasion.PageChanged();
    const int before = mNumDevices;
    const int count = RescanDevices();
    if (count <= 0) {
        SetInfoBoxTalvo(-1);
        return;
    }
    if (mWaitingForDevice) {
        mWaitingForDevice = false;
        mProgressWindow.Stop();
        CloseOkMessage();
    }
    if (GetValue(kTalvoBooting) != 0 && count > before) {
        SetValue(kTalvoBooting, 0);
        mProgressWindow.Stop();
        CloseOkMessage();
    }
    if (count == before) {
        // The rows may show other synthesizers (one swapped for another):
        // the info box follows its row.
        SetInfoBoxTalvo(GetValue(kSelectedRow));
        return;
    }
    if (GetValue(kSelectedRow) > count) {
        SetValue(kSelectedRow, count - 1);
    } else {
        SetValue(kSelectedRow, 0);
        SetInfoBoxTalvo(0);
    }
}

void ControlCenterApp::BootStatus(const char* text, bool toDetails, bool toLog)
{
    std::snprintf(mStatusText, sizeof mStatusText, "%s", text);
    if (toDetails)
        DisplayProgressText(nullptr, mStatusText);
    if (toLog)
        mBootupLog.emplace_back(mStatusText);
}

void ControlCenterApp::RunBootStep()
{
    switch (mBootState) {
    case kBootStart: {
        // The line is kept to 47 characters, as the log's readers expect.
        char line[48];
        if (std::snprintf(line, sizeof line, "--- Rebooting %s (%s), 0x%lx ---\n",
                          static_cast<const char*>(mSelectedTalvo.mModelName),
                          static_cast<const char*>(mSelectedTalvo.mSerialNumber), mSelectedTalvo.mLocationID) < 0)
            line[0] = 0;
        BootStatus(line, false, true);
        // Nothing of the synthesizer used before reaches the one booted now
        // (its name read back above all): the boot's end reads it.
        mDevice.ForgetSynthesizer();
        debugIfFailed(InitializeRepository(), "InitializeRepository");
        BootStatus("Initializing reboot", true, false);
        SetValue(kTalvoSelected, 1);
        SetValue(kTalvoBooting, 1);
        mRebootStartTime = Now();
        mProgressLevel = 0;
        SetBusy(true);
        mBootState = kBootMatch;
        break;
    }
    case kBootMatch:
        BootStatus("Waiting for response from Talvo ZN", true, true);
        if (MatchSelectedTalvo(kBootMatch))
            mBootState = kBootReady;
        break;
    case kBootReady:
        BootStatus("Device is ready", false, true);
        mDevice.SetActiveDevice(&mChosenTalvo, &mFirmwares);
        SetValue(kTalvoSelected, 1);
        if (!mDevice.DetectDevice())
            break;
        if (mChosenTalvo.mInBIOS) {
            mBootState = kBootDone;
        } else {
            BootStatus("Putting Talvo ZN into updater mode", true, false);
            debugIfFailed(mDevice.InitializeHardware(), "InitializeHardware");
            SetValue(kTalvoSelected, 0);
            mBootState = kBootDetach;
        }
        break;
    case kBootDetach:
        BootStatus("Waiting for Talvo ZN...", true, true);
        if (mDevice.DetectDevice()) {
            debug("Talvo is still attached...\n");
        } else {
            debug("Talvo detached\n");
            mBootState = kBootReturn;
        }
        break;
    case kBootReturn:
        BootStatus("Looking for Talvo ZN...", true, true);
        if (MatchSelectedTalvo(kBootReturn)) {
            mDevice.RebuildTDO();
            debugIfFailed(mDevice.DetectDevice(), "DetectDevice");
            if (TalvoDeviceObject* object = mDevice.GetTalvoDeviceObject())
                object->suspend();
            mBootState = kBootDone;
        }
        break;
    case kBootDone:
        debug("--- Reboot completed ---\n");
        BootStatus("Talvo is ready", true, true);
        EndBoot();
        break;
    default: break;
    }
}

// The boot's end sets its state first and then asks what it has to say (the
// model it cannot support, the family its serial does not name), as
// warnings: asked, not waited for, since it runs inside the idle tick, whose
// device events go on while the user reads (a pull meanwhile takes the
// window back to the chooser under the sheet).
void ControlCenterApp::EndBoot()
{
    DeviceInUseChanged();
    mInUseGone = false;
    mDevice.SetActiveDevice(&mChosenTalvo, &mFirmwares);
    SetValue(kTalvoSelected, 1);
    mDevice.DisplayLCDOkScreen();
    // The record takes the name and the user banks the synthesizer holds
    // (the registry may not have read them); kept as read when it answers
    // nothing.
    if (!mDevice.ReadBackSettings())
        debug("The synthesizer's settings could not be read at the boot's end\n");
    ReadROMBitfield();
    int tab = mSuperSecretInstallMode ? 2 : 0;
    const int product = mChosenTalvo.mDefinition ? mChosenTalvo.mDefinition->mProduct : -1;
    const bool supported = IsSupported(mChosenTalvo);
    if (supported &&
        static_cast<int32_t>(mChosenTalvo.mFirmwareBuild) < static_cast<int32_t>(mFirmwares.mModels[product].mBuild))
        tab = 2;
    FollowUserBanks();
    ConnectDeviceToRepository();
    SetValue(kActiveTab, tab);
    SetText("ControlCenter/TalvoZN/SetNameString", mChosenTalvo.mDeviceName);
    const bool recognized = FillInstallTexts(false);
    mProgressWindow.Stop();
    CloseOkMessage();
    mProgressLevel = 0;
    SetValue(kTalvoBooting, 0);
    mBootRunning = false;
    SetBusy(false);
    if (!supported)
        WarnUnsupported(mChosenTalvo);
    if (!recognized)
        Warn(kCannotRecognize, kCannotRecognizeText, mChosenTalvo);
}

void ControlCenterApp::TriggerReboot(bool)
{
    if (GetValue(kTalvoSelected) == 0)
        return;
    DeviceInUseChanged(); // the synthesizer restarts and goes
    mRebooted = mChosenTalvo;
    mRebootAwaited = true;
    mProgressWindow.Start(false, "Looking for Talvo ZN...");
    mProgressLevel = 0;
    SetValue(kProgress, 0);
    SetValue(kTalvoBooting, 1);
    SetBusy(true);
    mRebootStartTime = Now();
    mDevice.Reboot();
}

void ControlCenterApp::DumpErrorLog()
{
    // The application exits right after: a log that was not written is told
    // in the application's own log.
    if (CErrorLog::Dump(gTalvoDeviceManager, mBootupLog).empty())
        debug("ERROR: the error log could not be written to the desktop\n");
}
