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

namespace {

using ccwindows::NewString;

constexpr const char* kClientName = "Talvo Control Center";
constexpr OSType kBackupFileType = 'TDB ';
constexpr OSType kBackupCreator = 'MrvX';
constexpr NavDialogOptionFlags kSingleFileOptions = kNavDefaultNavDlogOptions & ~kNavAllowMultipleFiles;
constexpr size_t kPathBytes = 1024;
constexpr const char* kCompatibilityKey = "VST3CrossPlatformCompatibility";

// What a dialog's callback reaches: the application (its engine, its
// bin-file list) and when the dialog was opened. One of each kind is open at
// a time (they are sheets of the main window).
struct DialogRecord {
    ControlCenterApp* app = nullptr;
    Occasion::Mark asked;
    // The user's answer is for the synthesizer and the page the dialog was
    // opened on; false (logged) after either changed.
    bool StillAsked() const { return app->StillAsked(asked, "The file dialog"); }
} gFileRecord, gMultiRecord;

NavDialogCreationOptions Options(WindowRef parent, NavDialogOptionFlags flags, CFStringRef clientName)
{
    NavDialogCreationOptions options;
    NavGetDefaultDialogCreationOptions(&options);
    options.optionFlags = flags;
    options.clientName = clientName;
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = parent;
    return options;
}

// The path of the reply's item `index` (from 1), at most 1024 bytes; false
// when it has none.
bool ItemPath(const NavReplyRecord& reply, long index, char (&path)[kPathBytes])
{
    FSRef ref;
    return AEGetNthPtr(&reply.selection, index, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr) == noErr &&
           FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) == noErr;
}

void SetChosenPath(Morvex::LogicEngine::Core* engine, const char* path)
{
    if (Morvex::LogicEngine::Parameter* ok = engine->GetParameter("ControlCenter/TalvoZN/ChoosePathOK"))
        ok->SetValue(0, 1, 0);
    if (Morvex::LogicEngine::Parameter* chosen = engine->GetParameter("ControlCenter/TalvoZN/BackupRestorePath"))
        chosen->SetValue(0, path, 0);
    debug("Destination file is '%s'\n", path);
}

bool RunDialog(OSStatus created, NavDialogRef dialog)
{
    if (created != noErr || !dialog)
        return false;
    const OSStatus status = NavDialogRun(dialog);
    if (status != noErr) {
        debug("NavDialogRun returned error code %d\n", int(status));
        NavDialogDispose(dialog);
    }
    return status == noErr;
}

} // namespace

void NavEventProc(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData)
{
    if (selector == kNavCBTerminate) {
        NavDialogDispose(params->context);
        return;
    }
    if (selector != kNavCBUserAction)
        return;
    const auto* record = static_cast<const DialogRecord*>(userData);
    if (!record->StillAsked())
        return;
    Morvex::LogicEngine::Core* engine = record->app->GetEngine();
    NavReplyRecord reply;
    if (NavDialogGetReply(params->context, &reply) != noErr)
        return;
    char path[kPathBytes];
    switch (params->userAction) {
    case kNavUserActionCancel:
        debug("User cancelled\n");
        if (Morvex::LogicEngine::Parameter* ok = engine->GetParameter("ControlCenter/TalvoZN/ChoosePathOK"))
            ok->SetValue(0, 0, 0);
        break;
    case kNavUserActionSaveAs: {
        char name[kPathBytes];
        if (reply.validRecord && ItemPath(reply, 1, path) && reply.saveFileName &&
            CFStringGetCString(reply.saveFileName, name, sizeof name, kCFStringEncodingMacRoman)) {
            const std::string joined = (std::string(path) + "/" + name).substr(0, kPathBytes - 1);
            SetChosenPath(engine, joined.c_str());
            NavCompleteSave(&reply, kNavTranslateInPlace);
        }
        break;
    }
    case kNavUserActionOpen:
    case kNavUserActionChoose:
        if (reply.validRecord && ItemPath(reply, 1, path))
            SetChosenPath(engine, path);
        break;
    default: break;
    }
    NavDisposeReply(&reply);
}

void NavEventProcMulti(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData)
{
    if (selector == kNavCBTerminate) {
        NavDialogDispose(params->context);
        return;
    }
    if (selector != kNavCBUserAction)
        return;
    const auto* record = static_cast<const DialogRecord*>(userData);
    if (!record->StillAsked())
        return;
    NavReplyRecord reply;
    if (NavDialogGetReply(params->context, &reply) != noErr)
        return;
    if (reply.validRecord &&
        (params->userAction == kNavUserActionOpen || params->userAction == kNavUserActionChoose)) {
        long count = 0;
        AECountItems(&reply.selection, &count);
        std::vector<std::string> paths = record->app->GetBinfiles();
        char path[kPathBytes];
        for (long i = 1; i <= count; ++i)
            if (ItemPath(reply, i, path))
                paths.emplace_back(path);
        record->app->SetBinfiles(std::move(paths));
        if (count > 0)
            record->app->TriggerSuperSecretBinfileInstall();
    }
    NavDisposeReply(&reply);
}

bool ControlCenterApp::DisplayFileWriteDialog()
{
    gFileRecord = {this, Asking()};
    CFStringRef client = NewString(kClientName);
    char fileName[48];
    std::snprintf(fileName, sizeof fileName, "%s.%s", "Untitled", TalvoZNDevice::kBackupFileExtension);
    NavDialogCreationOptions options = Options(GetSystemWindow(), kNavDefaultNavDlogOptions, client);
    options.saveFileName = NewString(fileName);
    NavDialogRef dialog = nullptr;
    const OSStatus created =
        NavCreatePutFileDialog(&options, kBackupFileType, kBackupCreator, NavEventProc, &gFileRecord, &dialog);
    CFRelease(options.saveFileName);
    CFRelease(client);
    return RunDialog(created, dialog);
}

bool ControlCenterApp::DisplayFileReadDialog()
{
    gFileRecord = {this, Asking()};
    CFStringRef client = NewString(kClientName);
    NavDialogCreationOptions options = Options(GetSystemWindow(), kSingleFileOptions, client);
    NavDialogRef dialog = nullptr;
    const OSStatus created =
        NavCreateChooseFileDialog(&options, nullptr, NavEventProc, nullptr, nullptr, &gFileRecord, &dialog);
    CFRelease(client);
    return RunDialog(created, dialog);
}

bool ControlCenterApp::DisplayFileReadMultipleDialog()
{
    mBinfiles.clear();
    gMultiRecord = {this, Asking()};
    CFStringRef client = NewString(kClientName);
    NavDialogCreationOptions options = Options(GetSystemWindow(), kNavDefaultNavDlogOptions, client);
    NavDialogRef dialog = nullptr;
    const OSStatus created =
        NavCreateChooseFileDialog(&options, nullptr, NavEventProcMulti, nullptr, nullptr, &gMultiRecord, &dialog);
    CFRelease(client);
    return RunDialog(created, dialog);
}

bool ControlCenterApp::GetCompatibilityOption()
{
    CFStringRef key = NewString(kCompatibilityKey);
    CFStringRef domain = NewString(kTalvoPlugInPreferenceDomain);
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, domain);
    const bool on = value && CFGetTypeID(value) == CFBooleanGetTypeID() &&
                    CFBooleanGetValue(static_cast<CFBooleanRef>(value));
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
    CFPreferencesAppSynchronize(domain);
    CFRelease(key);
    CFRelease(domain);
}
