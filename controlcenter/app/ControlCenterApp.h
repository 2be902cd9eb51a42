#pragma once
// The device manager application: boot-up builds the engine from its
// description, adds the application's own parameters, loads the window's
// description, binds the engine objects the application reacts to, reads
// the firmware package and claims the synthesizers; it is the device
// object's progress listener.
#include "controlcenter/app/Application.h"
#include "controlcenter/app/ProgressWindow.h"
#include "controlcenter/app/Questions.h"
#include "controlcenter/device/TalvoZNDevice.h"
#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "controlcenter/rombridge/SourceBankList.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Morvex::LogicEngine {
class Expression;
class Parameter;
class StringParameter;
}
namespace Morvex::IO {
class IFF;
}
class RepoParameter;

class ControlCenterApp : public Morvex::Application, public TalvoZNDeviceObjectProgressListener {
public:
    // The bound engine parameters, in member order.
    enum Bound {
        kBusy, kProgress, kInstallText, kTalvoSelected, kTalvoBooting, kInstall, kInstallFinished, kActiveTab,
        kROMSource, kROMTarget, kTriggerRestore, kTriggerBackup, kChoosePathOK, kSelectTalvoOK, kSelectedRow,
        kSelectedTalvoIndex, kNumTalvoes, kInstallReboot, kBackupRestore, kBackupRestorePath, kBackupRestoreOK,
        kBinfileInstallTrigger, kInstallTextUserVersion, kInstallTextTCCVersion, kVersionText, kNumBound
    };
    // The bound expressions, each starting one operation.
    enum Should { kShouldBackup, kShouldRestore, kShouldInstall, kShouldBurnROM, kShouldDoFactoryRestore,
                  kShouldSetName, kNumShould };

    ControlCenterApp();
    ~ControlCenterApp() override;
    ControlCenterApp(const ControlCenterApp&) = delete;
    ControlCenterApp& operator=(const ControlCenterApp&) = delete;

    [[nodiscard]] bool Bootup(bool createWindow) override;

    // The engine's notifications of the bound parameters; nothing while
    // busy.
    void OnParameterChanged(Morvex::LogicEngine::Parameter* parameter, int instance, int flags, int cookie,
                            void* userData) override;
    [[nodiscard]] bool Shutdown() override;

    // The version line and the maker's copyright line ("VersionText").
    const char* GetAppVersion() const;
    Morvex::LogicEngine::Parameter* GetBound(Bound which) const { return mBound[which]; }
    Morvex::LogicEngine::Expression* GetShould(Should which) const { return mShould[which]; }
    RepoParameter* GetROMTargetPatches() const { return mROMTargetPatches; }
    TalvoZNDevice& GetDevice() { return mDevice; }
    const TalvoZNFirmwares& GetFirmwares() const { return mFirmwares; }

    // The main window's toolkit window, the parent of every sheet; null
    // before the window is open.
    WindowRef GetSystemWindow() const;
    // Every sheet and dialog below is a question of the window (Questions.h):
    // one at a time, each answered once by its own buttons, each answer for
    // the synthesizer and page it was asked for.
    CQuestions& GetQuestions() { return mQuestions; }
    // True while a question is on the window or waits for its turn.
    bool IsAsking() const { return mQuestions.IsAsking(); }
    // The OK sheet: asked, and the call returns at once (false); its press is
    // read by the idle tick. Closing withdraws it.
    bool DisplayOkMessage(const char* headline, const char* body);
    void CloseOkMessage();
    // The yes/no sheet: waits for the answer; true for the confirming
    // button ('ok  ').
    bool DisplayYesNoMessage(const char* headline, const char* body, const char* yes, const char* no);
    // The same for an answer that acts on the synthesizer and page in use:
    // the answer, or kNoAnswer when it came after either changed (logged).
    CQuestion::Answer AskYesNo(const char* headline, const char* body, const char* yes, const char* no);
    // The error sheet: waits until it is closed; before the main window is
    // open a standard stop alert (true when its OK button was hit). The flag
    // is accepted and has no effect.
    bool DisplayErrorMessage(const char* headline, const char* body, bool flag);
    // The error sheet asked, not waited for: a warning of `synthesizer` that
    // the idle tick raises (a device event, the boot's end), which goes on.
    // It is shown in its turn and closes with its button; when its turn
    // comes it is dropped (logged) unless the registry still lists a record
    // of that synthesizer not marked gone. One warning of a headline for a
    // synthesizer while it is asked: the synthesizer plugged in again (a new
    // record) while its warning is still up is not warned of twice. Before
    // the main window is open a standard stop alert.
    void Warn(const char* headline, const char* body, const TalvoDeviceInstanceInfo& synthesizer);
    // Modeless windows: the about text, the service-mode text.
    bool DisplayAbout(const char* headline, const char* body);
    bool DisplaySuperSecretText();
    // The file dialogs as sheets of the main window: the backup file to
    // write, the backup file to read (the choice arrives in ChoosePathOK and
    // BackupRestorePath), the service mode's firmware files (into the
    // bin-file list, then the bin-file install is armed). True when the
    // dialog could be run.
    bool DisplayFileWriteDialog();
    bool DisplayFileReadDialog();
    bool DisplayFileReadMultipleDialog();
    const std::vector<std::string>& GetBinfiles() const { return mBinfiles; }
    // "VST3CrossPlatformCompatibility" in the plug-in's preference domain:
    // true only for a boolean true.
    static bool GetCompatibilityOption();
    static void SetCompatibilityOption(bool on);
    CCProgressWindow& GetProgressWindow() { return mProgressWindow; }
    // The OK sheet: its window (null before the first), a press not taken
    // by the idle tick yet, closed since it was last shown.
    struct OkMessageState {
        WindowRef window = nullptr;
        bool pressed = false;
        bool closed = false;
    };
    OkMessageState GetOkMessage() const;

    // One tick of the device work (every 0.05 s from the main window's idle
    // timer): the first scan, the no-device help, the boot state machine,
    // the reboot's wait, the device list's changes.
    void Idle() override;
    // Sends the chosen synthesizer back into normal operation (only while
    // one is selected; its doors judge first whether it is still there,
    // MayActOnInUse); the idle ticks wait for it to come back.
    void TriggerReboot(bool unused);
    // The boot's state and log.
    int GetBootState() const { return mBootState; }
    bool IsBootRunning() const { return mBootRunning; }
    const std::vector<std::string>& GetBootupLog() const { return mBootupLog; }
    // The error log on the desktop: the registry's devices and the boot log.
    void DumpErrorLog();

    void OnExpressionChanged(Morvex::LogicEngine::Expression* expression, int instance, int flags, int cookie,
                             void* userData) override;
    // The start of an operation's frame: busy, a task running.
    void PreTask(bool flag);
    // The end of an operation: its frame closed, the result's message
    // shown (a success only after the backup or the restore task), the
    // tabs reset and the application no longer busy. `ran` is the operation
    // whose task ran (kNumShould: none, as for an operation ended from
    // outside).
    void PostTask(int code, Should ran = kNumShould);
    // The message of a task's result.
    void ShowTaskResult(int code, Should ran);
    // After an operation: the repository takes the banks written, and the
    // name page and the settings page show the name and the user banks the
    // synthesizer holds, read back.
    void ShowWhatTheSynthesizerHolds();
    // The operations the window and the dialogs start through the engine.
    void TriggerSetTalvoName(const char* name);
    void TriggerFactoryRestore();
    // The service mode's install from the chosen bin files: the next
    // installation takes them; the install page names their count and size.
    void TriggerSuperSecretBinfileInstall();
    void SetBinfiles(std::vector<std::string> paths) { mBinfiles = std::move(paths); }
    // The texts of BackupRestorePath and SetNameString.
    const char* GetDestFilename() const;
    const char* GetDeviceName() const;

    // The Busy parameter.
    bool IsBusy() const;
    void SetBusy(bool busy);
    // True when "ControlCenter/NotBusyOrNoTalvo" last evaluated to exactly 1.
    bool IsNotBusyAndBooted() const;
    // The gate of every door through which the user starts a command on the
    // synthesizer in use (the window's device menu commands, the parameters
    // whose change acts on it, the operations' expressions): the command is
    // judged by what the device layer knows when it comes, not by what the
    // idle tick learned last. When the synthesizer in use went (learned now
    // if the tick has not seen the pull yet) it is refused (false, logged),
    // nothing is sent to any device, and the window goes to the chooser at
    // once, as the tick takes it there on a pull (LeaveGoneInUse).
    bool MayActOnInUse(const char* command);
    // The service mode, for the rest of the run.
    void TriggerSuperSecretInstallMode();
    bool IsSuperSecretInstallMode() const { return mSuperSecretInstallMode; }

    // The installation page's texts for the chosen device (the factory
    // restore's text when asked); the "Cannot recognize" error for a serial
    // of no known family, waited for (the factory restore's task).
    void SetInstallText(bool factoryRestore);
    // The same texts; false, with nothing changed but the target version and
    // nothing shown, for a serial of no known family.
    [[nodiscard]] bool FillInstallTexts(bool factoryRestore);
    // The operation pages' parameters back to their start values.
    void ResetAllTabs();
    void SetChosenTalvo(const TalvoDeviceInstanceInfo& record) { mChosenTalvo = record; }
    void SetSuperSecretInstallMode(bool on) { mSuperSecretInstallMode = on; }
    const char* GetInstallTargetVersion() const { return mInstallTargetVersion; }
    // The ROM bank bridge connected to the selected device, with the
    // source list of a ROM burn (ROMSource) and the ROM target's patch list;
    // true when the bridge reported its bank list.
    [[nodiscard]] bool InitializeRepository();
    // The same for a record of the synthesizer (its serial, banks, user
    // banks and name).
    [[nodiscard]] bool InitializeRepository(const TalvoDeviceInstanceInfo& record);
    // The device object's repository and ROM bank builder become the
    // bridge's; the bridge's MIDI target becomes the current device link.
    void ConnectDeviceToRepository();
    // At the boot's end: the repository's location names the user banks the
    // synthesizer holds (read back), not those of the chooser's record it
    // was set up with at the boot's start.
    void FollowUserBanks();
    RepositoryROMBridgeTZN& GetRepositoryBridge() { return mRepositoryBridge; }
    std::vector<std::string>& GetBinfiles() { return mBinfiles; }

    // The device chooser: refills the seven rows when the device count
    // changed and returns the count; fills the info box from a row (empties
    // it for a row outside the list); the return to the chooser.
    int RescanDevices();
    void SetInfoBoxTalvo(int row);
    void ShowChooserScreen();
    // The boot's search for the confirmed synthesizer: a free registry
    // record, by serial number when it has one (at least state 3 in boot
    // state 1, 4 in state 5), else at its USB location, by its model and
    // device name (at least state 3); the record found is claimed into the
    // chosen record.
    bool MatchSelectedTalvo(int bootState);
    const TalvoDeviceInstanceInfo& GetChosenTalvo() const { return mChosenTalvo; }
    const TalvoDeviceInstanceInfo& GetSelectedTalvo() const { return mSelectedTalvo; }
    // The copied record of a chooser row, or null for a row without one.
    const TalvoDeviceInstanceInfo* RowRecord(int row) const;
    // Stores the first 18 bytes of the active device's ROM bitfield block as
    // the preference "FLSH" in "<application domain>.<serial>" of the
    // confirmed synthesizer.
    void WriteDevicePreferences();
    void SetSelectedTalvo(const TalvoDeviceInstanceInfo& record) { mSelectedTalvo = record; }
    // The 26 "ROMUserBank" flags from the device object's ROM bitfield.
    void ReadROMBitfield();
    void SetProgress(double level, double total)
    {
        mProgressLevel = level;
        mProgressTotal = total;
    }

    // The device object's reports.
    void DisplayProgress(double percent, double secondsLeft) override;
    void DisplayProgressText(const char* headline, const char* details) override;
    void DisplayROMBank(int bank) override;
    // The progress level truncated toward zero.
    int GetProgressLevel() const { return static_cast<int>(mProgressLevel); }

    static constexpr const char* kCopyright = "Copyright (c) Morvex Music. All rights reserved.";
    // The error of a synthesizer the application cannot tell the model of.
    static constexpr const char* kCannotRecognize = "Cannot recognize Talvo ZN";
    static constexpr const char* kCannotRecognizeText =
        "Your Talvo ZN could not be identified by the Talvo Control Center.\nPlease contact Morvex support to "
        "resolve this matter.";

protected:
    // The application on this device object (a test's stand-in for the
    // synthesizers).
    explicit ControlCenterApp(std::unique_ptr<TalvoZNDevice> device);

private:
    // The confirmation of a chooser row: the boot starts unless the row's
    // synthesizer went (its registry record, as the device layer knows it
    // when the confirmation comes), the row shows no known model or the user
    // asks for a rescan (the selection is then cleared).
    void ConfirmChooserRow();
    // The command a parameter's change starts on the synthesizer in use (its
    // name for the log), or null.
    const char* InUseCommandOf(const Morvex::LogicEngine::Parameter* parameter, int value) const;
    void ClearSelection();
    // The synthesizer in use went or another comes into use: the questions
    // asked for it answer nothing any more, what its pages chose goes and
    // the operations armed for it (factory restore, name, bin-file install)
    // are disarmed.
    void DeviceInUseChanged();
    // Before an answer is judged and before a waiting question is shown:
    // what the device layer knows now that the idle tick has not seen yet
    // (a pull as the user pressed). The synthesizer in use not there
    // (InUseThere) is recorded as gone, and stays so for the next tick, which
    // takes the window back to the chooser (the device link answers "gone"
    // once after a pull, taken here, and a replug at the same place since
    // would be detected as the synthesizer in use). On the chooser, a
    // registry list other than the rows show (a record marked gone by the
    // registry's IO thread, a rebuild) changes the page its questions were
    // asked on. Not while busy (an operation or a boot owns the device then,
    // and its start changed the page already).
    void LearnDeviceLayer();
    // The synthesizer in use is there, by what the device layer knows now:
    // the device link detects it and the registry lists its record, not
    // marked gone (a synthesizer plugged in again at the same place is a new
    // record: not the one in use, whose boot it has not had).
    bool InUseThere();
    // The synthesizer in use went: recorded, the rows rescanned, the chooser
    // shown, not busy. The idle tick's reaction to a pull, and a refused
    // command's (MayActOnInUse), so the user learns of it the same way.
    void LeaveGoneInUse();
    // The chooser's rows are not the registry's list any more: it changed
    // since they were filled, or marks one of their records gone.
    bool RowsOutdated() const;
    // What the operation pages chose goes: the backup or restore file, the
    // ROM burn's banks, the armed factory restore and name.
    void ForgetPageChoices();
    // One step of the boot state machine, and its end.
    void RunBootStep();
    void EndBoot();
    // The boot step's text to the sheet's details and/or the boot log.
    void BootStatus(const char* text, bool toDetails, bool toLog);
    // The idle tick's steps outside a running boot.
    void IdleFirstTick();
    void IdleNoDeviceHelp();
    void IdleDeviceListChange();
    // The OK sheet was pressed and the idle tick has not taken the press.
    bool OkMessagePressed() const;
    // A file dialog of that kind (FileDialogs.cpp) asked, unless one is open.
    [[nodiscard]] bool AskFileDialog(int kind);
    void AddOwnParameters();
    // Shows a new about or service-mode window without modality; the
    // application keeps it until its end.
    [[nodiscard]] bool ShowModeless(WindowRef window);
    // A record of a model the application supports (products 0 to 2).
    static bool IsSupported(const TalvoDeviceInstanceInfo& record);
    // The record is of the synthesizer this application restarts: its boot is
    // requested or running, or it was sent back into normal operation
    // (TriggerReboot) and has not come back yet within the reboot's wait.
    // Another device's arrival ends the wait the progress sheet shows, not
    // this.
    bool RestartedByUs(const TalvoDeviceInstanceInfo& record) const;
    // The synthesizer sent back into normal operation is awaited, within the
    // reboot's wait; the record is of it, back (a record other than the one
    // it had in use).
    bool RebootAwaited() const;
    bool RebootedBack(const TalvoDeviceInstanceInfo& record) const;
    // "Unsupported device" for the record's device, asked (Warn).
    void WarnUnsupported(const TalvoDeviceInstanceInfo& record);
    // A chosen backup file: refused unless its name ends in ".tznbackup";
    // for a restore, a size other than the model's warns.
    void CheckBackupRestorePath();
    // Instance 0 of the parameter at the path, when it exists.
    void SetValue(const char* path, int value);
    void SetText(Bound which, const char* text);
    void SetText(const char* path, const char* text);
    int GetValue(Bound which) const;
    void SetValue(Bound which, int value);
    void BindEngine();
    // The firmware package of the common folder as a chunk reader, or null.
    Morvex::IO::IFF* ReadFirmwarePayload();

    Morvex::LogicEngine::Parameter* mBound[kNumBound] = {};
    Morvex::LogicEngine::Expression* mShould[kNumShould] = {};
    Morvex::LogicEngine::Expression* mNotBusyOrNoTalvo = nullptr;
    RepoParameter* mROMTargetPatches = nullptr; // owned by the engine
    TalvoZNFirmwares mFirmwares;
    std::unique_ptr<TalvoZNDevice> mOwnedDevice;
    TalvoZNDevice& mDevice;
    RepositoryROMBridgeTZN mRepositoryBridge;
    SourceBankList mSourceBanks; // ROMSource's list; rebuilt by InitializeRepository
    std::string mRepositoryLetters; // the user banks of the repository's location
    uint8_t* mFirmwarePayload = nullptr; // the package's bytes, kept for the program's life
    char mAppVersion[48] = {};
    double mProgressLevel = 0;
    double mProgressTotal = 0;
    TalvoDeviceInstanceInfo mChosenTalvo;
    TalvoDeviceInstanceInfo mSelectedTalvo; // the record of the row the user confirmed
    const char* mInstallTargetVersion = nullptr; // in mFirmwares
    bool mSuperSecretInstallMode = false;
    bool mTaskRunning = false;
    std::vector<std::string> mBinfiles; // the service mode's chosen firmware files
    int mNumDevices = 0;
    // Copies of the registry's records shown in the chooser's rows (the
    // registry may drop or replace a record while the count stays).
    TalvoDeviceInstanceInfo mDeviceRows[7];
    bool mRowListed[7] = {};
    uint64_t mRowsChange = 0; // the registry's change count the rows were filled at
    // The unsupported records warned of (or restarted by this application)
    // while the registry lists them, anywhere in its list.
    std::vector<Morvex::System::Guid> mUnsupportedListed;
    bool mFirstIdleDone = false;

    // The boot state machine.
    int mBootState = 0;
    bool mBootRunning = false;
    bool mBootRequested = false;
    int mBootProgressBase = 0;
    time_t mRebootStartTime = 0;
    bool mWaitingForDevice = false;
    // The synthesizer sent back into normal operation by TriggerReboot,
    // while it is awaited (RestartedByUs).
    TalvoDeviceInstanceInfo mRebooted;
    bool mRebootAwaited = false;
    // The synthesizer in use went, learned before the idle tick saw it.
    bool mInUseGone = false;
    time_t mLastHelpTime = 0;
    uint64_t mLastDeviceChange = 0;
    std::vector<std::string> mBootupLog;
    char mStatusText[64] = {};

    Occasion mOccasion;
    CQuestions mQuestions{mOccasion, [this] { return GetSystemWindow(); }, [this] { LearnDeviceLayer(); }};
    std::unique_ptr<CQuestion> mOkMessage; // the last OK sheet asked
    struct Warning {
        std::string headline;
        TalvoDeviceInstanceInfo synthesizer;
        std::unique_ptr<CQuestion> question;
    };
    std::vector<Warning> mWarnings; // asked by Warn (the closed ones go at the next)
    bool mOkPressTaken = false;            // its press was taken by the idle tick
    std::unique_ptr<CQuestion> mFileDialog; // the file dialog asked last

    CCProgressWindow mProgressWindow{this};
    std::vector<WindowRef> mModelessWindows; // about and service-mode windows, released with the application
};
