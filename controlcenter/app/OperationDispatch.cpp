// The application's reactions to the engine parameters the window changes:
// the tabs, the ROM target's patch list, the chooser's selection and the
// chosen backup file.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/RegistryRecords.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/tasks/DeviceTasks.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "framework/io/File.h"
#include "framework/text/Char.h"
#include "plugin/usbtree/USBDeviceTree.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>
#include "plugin/util/StepLog.h"

namespace {

constexpr const char* kNoFileSelected = "No File Selected";
// The engine's triggers of the factory restore and the set-name operation.
constexpr const char* kFactoryRestoreTrigger = "ControlCenter/TalvoZN/FactoryRestoreTrigger";
constexpr const char* kSetNameTrigger = "ControlCenter/TalvoZN/SetNameTrigger";
// The operations' names for the log, in the order of the expressions.
const char* const kOperationNames[ControlCenterApp::kNumShould] = {"The backup", "The restore", "The update",
                                                                   "The ROM burn", "The factory restore",
                                                                   "The name"};

} // namespace

// The parameters whose change starts a command on the synthesizer in use
// (the backup's and the restore's file choice, the install's reboot), by
// name for the log; null for the others.
const char* ControlCenterApp::InUseCommandOf(const Morvex::LogicEngine::Parameter* parameter, int value) const
{
    if (parameter == mBound[kTriggerBackup] && value != 0)
        return "The backup's file choice";
    if (parameter == mBound[kTriggerRestore] && value != 0)
        return "The restore's file choice";
    if (parameter == mBound[kInstallReboot] && value > 0)
        return "The reboot";
    return nullptr;
}

void ControlCenterApp::OnParameterChanged(Morvex::LogicEngine::Parameter* parameter, int, int, int, void*)
{
    if (!parameter || IsBusy())
        return;
    const int value = parameter->GetValue(0);
    if (const char* command = InUseCommandOf(parameter, value); command && !MayActOnInUse(command))
        return;
    if (parameter == mBound[kActiveTab]) {
        mOccasion.PageChanged();
        ResetAllTabs();
    } else if (parameter == mBound[kTriggerBackup] && value != 0) {
        SetValue(kBackupRestore, 1);
        SetValue(kTriggerBackup, 0);
        DisplayFileWriteDialog();
    } else if (parameter == mBound[kTriggerRestore] && value != 0) {
        SetValue(kBackupRestore, 2);
        SetValue(kTriggerRestore, 0);
        DisplayFileReadDialog();
    } else if (parameter == mBound[kROMTarget]) {
        if (mROMTargetPatches)
            mROMTargetPatches->SetBank(value);
    } else if (parameter == mBound[kInstallReboot] && value > 0) {
        TriggerReboot(true);
        RescanDevices();
    } else if (parameter == mBound[kNumTalvoes] && value == 0) {
        SetValue("ControlCenter/SelectTalvo/Family", 0);
    } else if (parameter == mBound[kSelectedRow]) {
        SetInfoBoxTalvo(value);
    } else if (parameter == mBound[kSelectTalvoOK] && value > 0) {
        ConfirmChooserRow();
    } else if (parameter == mBound[kBackupRestorePath]) {
        CheckBackupRestorePath();
    }
}

void ControlCenterApp::ConfirmChooserRow()
{
    const int row = GetValue(kSelectedRow);
    SetValue(kSelectedTalvoIndex, row);
    mBootState = 0;
    mBootProgressBase = 0;
    // A row past the list shows no device: there is no record to copy, and
    // the empty record is refused below like an unknown model.
    const TalvoDeviceInstanceInfo* record = RowRecord(row);
    mSelectedTalvo = record ? *record : TalvoDeviceInstanceInfo();
    // Judged by what the device layer knows now: the row's synthesizer that
    // went before the idle tick saw it (the registry marked its record gone
    // or dropped it) boots nothing.
    if (record && !registryrecords::Listed(record->mID)) {
        debug("The confirmation of row %d refused: its synthesizer went\n", row);
        ClearSelection();
        return;
    }
    if (!mSelectedTalvo.mDefinition) {
        ClearSelection();
        DisplayErrorMessage(kCannotRecognize, kCannotRecognizeText, false);
        return;
    }
    if (mSelectedTalvo.mState == 0) {
        // The answer is for the chooser's rows as they were asked about, as
        // the registry knows them when the answer comes: a synthesizer gone
        // or come since (its record marked gone before the idle tick has
        // seen the pull, or a rebuild of the list) starts no boot.
        const CQuestion::Answer answer = AskYesNo(
            "There is a problem communicating with your Talvo ZN",
            "The following instructions will reset the USB communication of your Talvo ZN. Please follow them "
            "carefully to solve the problem:\n\n- Detach all cables from the Talvo ZN and wait for 30 seconds.\n- "
            "Hold the [EXIT] key which is located to the left to the display while reconnecting the power cable.\n- "
            "Keep holding [EXIT] until the display shows \"- USB Update Mode -\".\n- Connect the USB cable in "
            "between the Talvo ZN and this computer.\n",
            "Rescan", "Ignore");
        if (answer == CQuestion::kConfirmed) {
            mLastDeviceChange = 0;
            mBootState = 0;
            mBootProgressBase = 0;
        }
        if (answer != CQuestion::kDeclined) {
            ClearSelection();
            return;
        }
    } else {
        Morvex::USB::CheckTalvoUSBConflict(uint32_t(mSelectedTalvo.mLocationID),
                                           mSelectedTalvo.mDefinition->mModelName);
    }
    // Another synthesizer boots: the one of the confirmed record, claimed by
    // its serial number or, without one ("Ignore" for an unreadable one), at
    // its USB location, never another of its model (MatchSelectedTalvo's
    // table, ChooserScreen.cpp). Selected from here, not before the
    // question above: while selected, an idle tick that detects no
    // synthesizer takes the window back to the chooser. Busy from here, not
    // from the boot's first step a tick later: the device commands are off
    // while "Talking to Talvo ZN" shows.
    SetValue(kTalvoSelected, 1);
    DeviceInUseChanged();
    mRebootAwaited = false; // the boot restarts the synthesizer it awaits
    SetBusy(true);
    mBootRequested = true;
    mProgressLevel = 0;
    mProgressWindow.Start(false, "Talking to Talvo ZN");
}

void ControlCenterApp::ClearSelection()
{
    mSelectedTalvo = TalvoDeviceInstanceInfo();
    SetValue(kTalvoSelected, 0);
    SetValue(kSelectTalvoOK, 0);
    SetValue(kSelectedTalvoIndex, 0);
}

void ControlCenterApp::DeviceInUseChanged()
{
    mOccasion.DeviceChanged();
    ForgetPageChoices();
    SetValue(kBinfileInstallTrigger, 0);
}

void ControlCenterApp::ForgetPageChoices()
{
    SetValue(kTriggerBackup, 0);
    SetValue(kTriggerRestore, 0);
    SetValue(kBackupRestore, 0);
    SetValue(kBackupRestoreOK, 0);
    SetValue(kChoosePathOK, 0);
    SetText(kBackupRestorePath, kNoFileSelected);
    SetValue(kROMTarget, 0);
    SetValue(kROMSource, 0);
    SetValue("ControlCenter/TalvoZN/BurnROMOK", 0);
    if (mROMTargetPatches)
        mROMTargetPatches->SetBank(-1);
    SetValue(kFactoryRestoreTrigger, 0);
    SetValue(kSetNameTrigger, 0);
}

void ControlCenterApp::CheckBackupRestorePath()
{
    const char* path = mBound[kBackupRestorePath]->GetValueText(0);
    if (!path || strnlen(path, 1024) == 0 || std::strcmp(path, kNoFileSelected) == 0)
        return;
    std::vector<std::string> pieces;
    if (Morvex::Char::Split(path, pieces, '.') == 0 || pieces.back() != TalvoZNDevice::kBackupFileExtension) {
        DisplayErrorMessage("This file is not a Talvo ZN backup file.",
                            "Please select a valid file created by Talvo Control Center.", false);
        SetText(kBackupRestorePath, kNoFileSelected);
        SetValue(kChoosePathOK, 0);
        return;
    }
    if (GetValue(kBackupRestore) != 2)
        return;
    Morvex::LogicEngine::Parameter* family = mEngine->GetParameter("ControlCenter/TalvoZN/Family");
    const int banks = TalvoZNDevice::ROMBanksOfFamily(family ? family->GetValue(0) : 0);
    const size_t size = Morvex::IO::File::GetSize(mBound[kBackupRestorePath]->GetValueText(0));
    // The warning says what the restore does: a file of the older form
    // leaves the synthesizer's multi banks as they are (and one of a size
    // the restore does not take restores nothing); the three of a backup,
    // or four, are all restored.
    if (size != 0 && TalvoZNDevice::RestoredMultiBanks(size, banks) <= 0)
        DisplayErrorMessage("Multi Patches will not be restored",
                            "This file was created with an older version of Talvo Control Center.  The Multi "
                            "Patches on your Talvo ZN will not be overwritten.",
                            true);
}

void ControlCenterApp::PostTask(int code, Should ran)
{
    debug("Task finished\n");
    mTaskRunning = false;
    SetValue(kProgress, 0);
    mDevice.DisplayLCDOkScreen();
    mProgressTotal = 0;
    mProgressLevel = 0;
    mProgressWindow.Stop();
    if (ran != kNumShould)
        ShowWhatTheSynthesizerHolds();
    ShowTaskResult(code, ran);
    ResetAllTabs();
    SetBusy(false);
}

void ControlCenterApp::ShowWhatTheSynthesizerHolds()
{
    // The banks the operation wrote reach the repository (the ROM target's
    // patch list, the backup's factory banks).
    mRepositoryBridge.takeWaitingDumps();
    if (!mDevice.GetActiveDevice())
        return;
    // Any operation may have changed the name or the marks, or failed to:
    // the page shows what the synthesizer holds now, read back (the record
    // keeps what it knew when the synthesizer answers nothing).
    debugIfFailed(mDevice.RefreshRecord(), "RefreshRecord");
    SetText("ControlCenter/TalvoZN/SetNameString", mChosenTalvo.mDeviceName);
    ReadROMBitfield();
}

void ControlCenterApp::ShowTaskResult(int code, Should ran)
{
    if (code == kTaskOK) {
        // By the task that ran: the backup or restore page may still be
        // chosen while another operation ran.
        const bool mirel = mChosenTalvo.mDefinition && mChosenTalvo.mDefinition->mProduct == kProductMirel;
        const char* text = nullptr;
        if (ran == kShouldBackup)
            text = mirel ? "All RAM and ROM sounds along with the Multi Patches have been backed up successfully."
                         : "All RAM and ROM sounds along with the Multi Patches and remote templates have been "
                           "backed up successfully.";
        else if (ran == kShouldRestore && mDevice.LastRestoredMultiBanks() == 0)
            // The file of the older form holds no multi banks: the text says
            // what was done (the choice of the file warned of it).
            text = "All RAM and ROM sounds have been restored successfully. The file holds no Multi Patches: those "
                   "on your Talvo ZN were not overwritten.";
        else if (ran == kShouldRestore)
            text = mirel ? "All RAM and ROM sounds along with the Multi Patches have been restored successfully."
                         : "All RAM and ROM sounds along with the Multi Patches and remote templates have been "
                           "restored successfully.";
        if (text)
            DisplayErrorMessage("Talvo Control Center", text, true);
        return;
    }
    char text[256];
    switch (code) {
    case kTaskLostCommunication:
        std::snprintf(text, sizeof text, "%s",
                      "The Talvo ZN has lost communication with Talvo Control Center. Please try the operation again.");
        break;
    case kTaskFlashBurnError:
        std::snprintf(text, sizeof text, "%s", "Flash burn error. Please contact Morvex support immediately.");
        break;
    case kTaskWrongFamily: {
        // The serial number at the start of the backup file names its model.
        const char* family = nullptr;
        char serial[32];
        Morvex::IO::File file;
        if (file.Open(GetDestFilename(), Morvex::IO::File::kModeRead)) {
            if (file.Read(serial, sizeof serial) == sizeof serial)
                family = MorvexDevice::GetFamilyName(serial[0], serial[1]);
            debugIfFailed(file.Close(), "Close");
        }
        if (family)
            std::snprintf(text, sizeof text, "This file was created from a %s and cannot be used to restore your %s.",
                          family, static_cast<const char*>(mSelectedTalvo.mModelName));
        else
            std::snprintf(text, sizeof text, "%s", "The target file is corrupt and cannot be used.");
        break;
    }
    case kTaskInterrupted:
        std::snprintf(text, sizeof text, "%s",
                      "The operation was interrupted. Please perform the operation again.\nIf your Talvo ZN has been "
                      "left in an unbootable state, hold down the EXIT key while you unplug and plug in the Talvo ZN.");
        break;
    case kTaskFileCorrupt:
        std::snprintf(text, sizeof text, "%s", "The target file is corrupt and cannot be used.");
        break;
    case kTaskFileNotFound:
        std::snprintf(text, sizeof text, "%s", "The target file was not found or could not be opened.");
        break;
    case kTaskNotBackupFile:
        std::snprintf(text, sizeof text, "%s", "This file is not a Talvo ZN backup file.");
        break;
    default:
        std::snprintf(text, sizeof text, "%s",
                      "The operation failed. Please try the operation again, and contact Morvex support should the "
                      "problem persist.");
        break;
    }
    DisplayErrorMessage("Operation Failed", text, false);
}

void ControlCenterApp::TriggerSetTalvoName(const char* name)
{
    SetText("ControlCenter/TalvoZN/SetNameString", name ? name : "");
    SetValue(kSetNameTrigger, 1);
}

void ControlCenterApp::TriggerFactoryRestore() { SetValue(kFactoryRestoreTrigger, 1); }

const char* ControlCenterApp::GetDestFilename() const
{
    return mBound[kBackupRestorePath] ? mBound[kBackupRestorePath]->GetValueText(0) : "";
}

const char* ControlCenterApp::GetDeviceName() const
{
    Morvex::LogicEngine::Parameter* name = mEngine ? mEngine->GetParameter("ControlCenter/TalvoZN/SetNameString") : nullptr;
    return name ? name->GetValueText(0) : "";
}

namespace {

// One operation to its end: the frame, the task, its result (told to the
// application, which acts on it).
template <typename Task>
void RunTask(ControlCenterApp& app, ControlCenterApp::Should ran, bool serviceMode)
{
    Task task(&app);
    if constexpr (requires { task.SetSuperSecretInstallMode(true); })
        if (serviceMode)
            task.SetSuperSecretInstallMode(true);
    const int code = task.Run();
    app.PostTask(code, ran);
}

} // namespace

void ControlCenterApp::OnExpressionChanged(Morvex::LogicEngine::Expression* expression, int instance, int, int,
                                           void*)
{
    if (!expression || IsBusy())
        return;
    int which = 0;
    while (which < kNumShould && mShould[which] != expression)
        ++which;
    if (which == kNumShould || expression->GetLastResult(instance) == 0)
        return;
    const Should ran = Should(which);
    if (!MayActOnInUse(kOperationNames[ran]))
        return;
    PreTask(ran == kShouldSetName);
    switch (ran) {
    case kShouldBackup: RunTask<CCBackupThread>(*this, ran, false); break;
    case kShouldRestore: RunTask<CCRestoreThread>(*this, ran, false); break;
    case kShouldInstall:
        if (GetValue(kBinfileInstallTrigger) != 0) {
            RunTask<CCInstallFromBinfilesTask>(*this, ran, false);
            SetValue(kBinfileInstallTrigger, 0);
        } else {
            RunTask<CCInstallThread>(*this, ran, mSuperSecretInstallMode);
        }
        break;
    case kShouldBurnROM: RunTask<CCBurnROMThread>(*this, ran, mSuperSecretInstallMode); break;
    case kShouldDoFactoryRestore: RunTask<CCFactoryRestoreThread>(*this, ran, false); break;
    case kShouldSetName: RunTask<CCSetNameThread>(*this, ran, false); break;
    case kNumShould: break;
    }
}

void ControlCenterApp::PreTask(bool keepBar)
{
    mOccasion.PageChanged();
    SetBusy(true);
    mTaskRunning = true;
    mProgressWindow.Start(keepBar, nullptr);
}

void ControlCenterApp::TriggerSuperSecretBinfileInstall()
{
    SetValue(kBinfileInstallTrigger, 1);
    SetValue(kActiveTab, 2);
    size_t total = 0;
    for (const std::string& path : mBinfiles)
        total += Morvex::IO::File::GetSize(path.c_str());
    char text[256];
    std::snprintf(text, sizeof text, "Binfile Install Triggered: %d files, %d bytes", int(mBinfiles.size()),
                  int(total));
    SetText(kInstallText, text);
}
