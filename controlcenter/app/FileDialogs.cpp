// The application's file dialogs as sheets of the main window: the backup
// file to write, the backup file to read, the service mode's firmware
// files; and the compatibility option kept for the VST 3 wrapper.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/carbon/Navigation.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include "plugin/util/StepLog.h"

// The dialogs' event callbacks; the user data is the dialog's question.
void NavEventProc(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData);
// Handles the firmware dialog, where several files may be picked; Show chooses between the two
// callbacks by the dialog's kind.
void NavEventProcMulti(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData);

namespace {

using ccwindows::NewString;

constexpr const char* kClientName = "Talvo Control Center";
// Four characters fill an OSType, so the trailing space is part of the value.
constexpr OSType kBackupFileType = 'TDB ';
constexpr OSType kBackupCreator = 'MrvX';
// The default options let the user pick several files; a restore reads one backup, so that bit is
// cleared for it.
constexpr NavDialogOptionFlags kSingleFileOptions = kNavDefaultNavDlogOptions & ~kNavAllowMultipleFiles;
constexpr size_t kPathBytes = 1024;
constexpr const char* kCompatibilityKey = "VST3CrossPlatformCompatibility";

// Starts from the system's defaults so that fields not set here hold valid values. The window
// modality together with the parent is what makes the dialog a sheet. The client name is only
// borrowed: the caller keeps its reference until the create call has read it.
NavDialogCreationOptions Options(WindowRef parent, NavDialogOptionFlags flags, CFStringRef clientName)
{
    NavDialogCreationOptions options;
    debugIfRefused(NavGetDefaultDialogCreationOptions(&options), "NavGetDefaultDialogCreationOptions");
    options.optionFlags = flags;
    options.clientName = clientName;
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = parent;
    return options;
}

// The path of the reply's item `index` (from 1), at most 1024 bytes; false
// when it has none.
[[nodiscard]] bool ItemPath(const NavReplyRecord& reply, long index, char (&path)[kPathBytes])
{
    FSRef ref;
    // The Apple Event Manager counts list items from 1 and coerces the item to an FSRef. The path
    // call runs only once `ref` has been filled, and it fails rather than cuts when the path does
    // not fit. The buffer is usable only after true.
    return AEGetNthPtr(&reply.selection, index, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr) == noErr &&
           FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) == noErr;
}

// Hands the result to the rest of the application through two engine parameters: the flag becomes
// 1 and the path parameter gets the text. A parameter the engine does not have is skipped.
// Cancelling in NavEventProc sets the same flag to 0.
void SetChosenPath(Morvex::LogicEngine::Core* engine, const char* path)
{
    if (Morvex::LogicEngine::Parameter* ok = engine->GetParameter("ControlCenter/TalvoZN/ChoosePathOK"))
        ok->SetValue(0, 1, 0);
    if (Morvex::LogicEngine::Parameter* chosen = engine->GetParameter("ControlCenter/TalvoZN/BackupRestorePath"))
        chosen->SetValue(0, path, 0);
    debug("Destination file is '%s'\n", path);
}

// A file dialog as a question of the main window: made and run when its turn
// comes; the user's action is its one answer.
class CFileDialog : public CQuestion {
public:
    enum Kind { kWriteBackup, kReadBackup, kReadFirmwareFiles };

    // Creating the question opens nothing; the native dialog is made in Show, so one that waits
    // its turn holds no system resources.
    CFileDialog(ControlCenterApp& app, Kind kind) : CQuestion("The file dialog"), mApp(app), mKind(kind) {}
    ~CFileDialog() override
    {
        // Still set only when no terminate event has cleared it. Disposing here keeps the dialog
        // from calling back with the address of a destroyed object.
        if (mDialog)
            NavDialogDispose(mDialog);
    }

    ControlCenterApp& App() const { return mApp; }
    // Made and not ended yet: its callbacks may still come.
    bool Running() const { return mDialog != nullptr; }
    // The user's action: taken when it is the dialog's first and the
    // synthesizer and page are still those it was opened for.
    bool Answered(NavUserAction action)
    {
        CQuestions& questions = mApp.GetQuestions();
        // Take comes first, so the action is recorded as the answer even when StillAsked then
        // turns it down. A cancel counts as declined; save, open and choose count as confirmed.
        return questions.Take(*this, action == kNavUserActionCancel ? kDeclined : kConfirmed) &&
               questions.StillAsked(*this);
    }
    // The dialog's end: disposed of (nothing else refers to it).
    void Terminated(NavDialogRef dialog)
    {
        NavDialogDispose(dialog);
        // During Show the run may end the dialog, so clearing the member here is how Show learns
        // that no sheet is left to record. It also stops the destructor from disposing of the same
        // dialog twice.
        if (dialog == mDialog) {
            mDialog = nullptr;
            SetSheet(nullptr);
        }
        // Done after the dialog is released and the sheet forgotten, so the question closes with
        // nothing left on screen to refer to.
        mApp.GetQuestions().Close(*this);
    }

protected:
    [[nodiscard]] bool Show(WindowRef parent) override
    {
        // This reference belongs to Show and is released once either create call has returned,
        // whether it succeeded or not.
        CFStringRef client = NewString(kClientName);
        NavDialogCreationOptions options =
            Options(parent, mKind == kReadBackup ? kSingleFileOptions : kNavDefaultNavDlogOptions, client);
        OSStatus status = noErr;
        if (mKind == kWriteBackup) {
            char fileName[48];
            // Suggests "Untitled." plus the backup extension; snprintf keeps the name within 48
            // bytes, terminator included.
            std::snprintf(fileName, sizeof fileName, "%s.%s", "Untitled", TalvoZNDevice::kBackupFileExtension);
            options.saveFileName = NewString(fileName);
            // `this` becomes the callback's user data, so the object has to stay at its address
            // until the terminate event. AskFileDialog sees to that by not replacing a running
            // dialog.
            status = NavCreatePutFileDialog(&options, kBackupFileType, kBackupCreator, NavEventProc, this, &mDialog);
            CFRelease(options.saveFileName);
        } else {
            status = NavCreateChooseFileDialog(&options, nullptr,
                                               mKind == kReadBackup ? NavEventProc : NavEventProcMulti, nullptr,
                                               nullptr, this, &mDialog);
        }
        CFRelease(client);
        if (status != noErr || !mDialog)
            return false;
        // The user's answer may come within the run (and end the dialog).
        NavDialogRef dialog = mDialog;
        // No sheet is recorded before the run, so that one set afterwards can only belong to a
        // dialog that is still open.
        SetSheet(nullptr);
        status = NavDialogRun(dialog);
        if (status != noErr) {
            debug("NavDialogRun returned error code %d\n", int(status));
            // A run that failed leaves the dialog to its maker, so it is disposed of here through
            // the local copy, and the member is cleared to keep the destructor off it.
            NavDialogDispose(dialog);
            mDialog = nullptr;
        } else if (mDialog) {
            SetSheet(NavDialogGetWindow(mDialog)); // what the user sees of it
        }
        // A dialog answered and ended within the run still counts as shown: mDialog is null by
        // then, but the status is noErr.
        return status == noErr;
    }
    // The dialog goes with the user's action.
    void Hide() override {}

private:
    ControlCenterApp& mApp;
    Kind mKind;
    NavDialogRef mDialog = nullptr;
};

} // namespace

void NavEventProc(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData)
{
    auto* dialog = static_cast<CFileDialog*>(userData);
    // The terminate event is handled before any filtering, since it is the place where the dialog
    // is released and its question closed, whatever the user did.
    if (selector == kNavCBTerminate) {
        dialog->Terminated(params->context);
        return;
    }
    if (selector != kNavCBUserAction)
        return;
    const NavUserAction action = params->userAction;
    // Other user actions, such as making a new folder, leave the dialog open and must not use up
    // its one answer.
    if (action != kNavUserActionCancel && action != kNavUserActionSaveAs && action != kNavUserActionOpen &&
        action != kNavUserActionChoose)
        return;
    // Past this point the answer is the first and still fits the synthesizer and page; otherwise
    // no parameter is touched.
    if (!dialog->Answered(action))
        return;
    Morvex::LogicEngine::Core* engine = dialog->App().GetEngine();
    NavReplyRecord reply;
    if (NavDialogGetReply(params->context, &reply) != noErr)
        return;
    char path[kPathBytes];
    switch (action) {
    case kNavUserActionCancel:
        debug("User cancelled\n");
        if (Morvex::LogicEngine::Parameter* ok = engine->GetParameter("ControlCenter/TalvoZN/ChoosePathOK"))
            ok->SetValue(0, 0, 0);
        break;
    // A save reply gives the folder as its item and the file name apart, so the path is joined
    // from both: "/Users/x/Desktop" and "a.b" give "/Users/x/Desktop/a.b".
    case kNavUserActionSaveAs: {
        char name[kPathBytes];
        if (reply.validRecord && ItemPath(reply, 1, path) && reply.saveFileName &&
            CFStringGetCString(reply.saveFileName, name, sizeof name, kCFStringEncodingMacRoman)) {
            const std::string joined = (std::string(path) + "/" + name).substr(0, kPathBytes - 1);
            SetChosenPath(engine, joined.c_str());
            debugIfRefused(NavCompleteSave(&reply, kNavTranslateInPlace), "NavCompleteSave");
        }
        break;
    }
    // Open and choose arrive here; the item is the file itself, and only the first one is used.
    default:
        if (reply.validRecord && ItemPath(reply, 1, path))
            SetChosenPath(engine, path);
        break;
    }
    // Every reply obtained above is released here, which is why the cases leave with break and not
    // with return.
    debugIfRefused(NavDisposeReply(&reply), "NavDisposeReply");
}

void NavEventProcMulti(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData)
{
    auto* dialog = static_cast<CFileDialog*>(userData);
    if (selector == kNavCBTerminate) {
        dialog->Terminated(params->context);
        return;
    }
    if (selector != kNavCBUserAction)
        return;
    const NavUserAction action = params->userAction;
    if (action != kNavUserActionCancel && action != kNavUserActionOpen && action != kNavUserActionChoose)
        return;
    // Answered is called before the cancel test so that a cancel is recorded as well; it then
    // changes no file list.
    if (!dialog->Answered(action) || action == kNavUserActionCancel)
        return;
    NavReplyRecord reply;
    if (NavDialogGetReply(params->context, &reply) != noErr)
        return;
    ControlCenterApp& app = dialog->App();
    if (reply.validRecord) {
        long count = 0;
        debugIfRefused(AECountItems(&reply.selection, &count), "AECountItems");
        // Works on a copy of the list, adds the chosen files in the reply's order and stores it
        // back in one step. Items without a usable path are left out.
        std::vector<std::string> paths = app.GetBinfiles();
        char path[kPathBytes];
        for (long i = 1; i <= count; ++i)
            if (ItemPath(reply, i, path))
                paths.emplace_back(path);
        app.SetBinfiles(std::move(paths));
        if (count > 0)
            app.TriggerSuperSecretBinfileInstall();
    }
    debugIfRefused(NavDisposeReply(&reply), "NavDisposeReply");
}

// Returns true when the dialog was shown, already answered or is waiting its turn, and false when
// another is open or this one could not be asked.
bool ControlCenterApp::AskFileDialog(int kind)
{
    // Both tests are needed: a question may wait without a dialog, and an answered dialog may
    // still owe its terminate event. Replacing the object in either state would destroy what the
    // queue or the callbacks still point to.
    if (mFileDialog && (mFileDialog->IsAsked() || static_cast<CFileDialog&>(*mFileDialog).Running())) {
        debug("A file dialog is open already\n");
        return false;
    }
    mFileDialog = std::make_unique<CFileDialog>(*this, CFileDialog::Kind(kind));
    debugIfFailed(mQuestions.Ask(*mFileDialog), "Ask");
    // Run now (and perhaps answered already), or waiting its turn.
    return mFileDialog->IsAsked() || mFileDialog->GetAnswer() != CQuestion::kNoAnswer;
}

bool ControlCenterApp::DisplayFileWriteDialog() { return AskFileDialog(CFileDialog::kWriteBackup); }

bool ControlCenterApp::DisplayFileReadDialog() { return AskFileDialog(CFileDialog::kReadBackup); }

bool ControlCenterApp::DisplayFileReadMultipleDialog()
{
    // The callback appends to this list, so it is emptied first to keep an earlier selection out
    // of the next installation.
    mBinfiles.clear();
    return AskFileDialog(CFileDialog::kReadFirmwareFiles);
}

// Reads as off when the key is absent or holds something other than a boolean, for instance a
// number 1. The type is checked before the cast because a preference can hold any property list
// type.
bool ControlCenterApp::GetCompatibilityOption()
{
    CFStringRef key = NewString(kCompatibilityKey);
    CFStringRef domain = NewString(kTalvoPlugInPreferenceDomain);
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, domain);
    const bool on = value && CFGetTypeID(value) == CFBooleanGetTypeID() &&
                    CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    // The Copy call hands over a reference, but CFRelease must not be given null, which is what an
    // unset key yields.
    if (value)
        CFRelease(value);
    CFRelease(key);
    CFRelease(domain);
    return on;
}

void ControlCenterApp::SetCompatibilityOption(bool on)
{
    CFStringRef key = NewString(kCompatibilityKey);
    CFStringRef domain = NewString(kTalvoPlugInPreferenceDomain);
    CFPreferencesSetAppValue(key, on ? kCFBooleanTrue : kCFBooleanFalse, domain);
    // Writes the change out to the preference store, so that other processes using this domain can
    // read it; a failure is only logged.
    debugIfFailed(CFPreferencesAppSynchronize(domain), "CFPreferencesAppSynchronize");
    CFRelease(key);
    CFRelease(domain);
}
