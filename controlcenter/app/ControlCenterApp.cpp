/*
 * Builds the control center's engine, window and device link at start, takes them down at the end,
 * and carries the device object's progress reports to the user interface. Bootup sets the order:
 * engine description, own parameters, window description, binding, firmware payload, device, then
 * the chooser and the registry claim. Binding resolves textual paths to pointers in mBound and
 * mShould and registers the application as their listener. Pointers that could not be resolved
 * stay null, so the methods here test them before use. The busy state is held in an engine
 * parameter, not in a member of the application.
 */
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/ControlCenterWindow.h"
#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Domain.h"
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/StringParameter.h"
#include "framework/io/File.h"
#include "framework/io/Path.h"
#include "framework/resources/Resource.h"
#include "platform/corefoundation/CFBundle.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include "plugin/util/StepLog.h"

using Morvex::LogicEngine::Expression;
using Morvex::LogicEngine::Parameter;
using Morvex::LogicEngine::StringParameter;

namespace {

constexpr unsigned long kNamePoolSize = 65536;
constexpr const char* kOwnDomain = "ControlCenter";
constexpr const char* kOwnSet = "TalvoZN";

// The engine description's paths of the bound parameters, in member order;
// null for the application's own text parameters, stored when made.
const char* const kBoundPaths[ControlCenterApp::kNumBound] = {
    "ControlCenter/TalvoZN/Busy",
    "ControlCenter/TalvoZN/Progress",
    nullptr, // InstallText
    "ControlCenter/SelectTalvo/TalvoSelected",
    "ControlCenter/SelectTalvo/TalvoBooting",
    "ControlCenter/TalvoZN/Install",
    "ControlCenter/TalvoZN/InstallFinished",
    "ControlCenter/Tabs/ActiveTab",
    "ControlCenter/TalvoZN/ROMSource",
    "ControlCenter/TalvoZN/ROMTarget",
    "ControlCenter/TalvoZN/TriggerRestore",
    "ControlCenter/TalvoZN/TriggerBackup",
    "ControlCenter/TalvoZN/ChoosePathOK",
    "ControlCenter/SelectTalvo/SelectTalvoOK",
    "ControlCenter/SelectTalvo/SelectedRow",
    "ControlCenter/SelectTalvo/SelectedTalvoIndex",
    "ControlCenter/SelectTalvo/NumTalvoes",
    "ControlCenter/TalvoZN/InstallReboot",
    "ControlCenter/TalvoZN/BackupRestore",
    "ControlCenter/TalvoZN/BackupRestorePath",
    "ControlCenter/TalvoZN/BackupRestoreOK",
    "ControlCenter/TalvoZN/BinfileInstallTrigger",
    nullptr, // InstallTextUserVersion
    nullptr, // InstallTextTCCVersion
    nullptr, // VersionText
};

// Entry i must match value i of the enum Should, because BindEngine stores its expression in
// mShould[i]. Reordering one without the other would attach an operation to the wrong condition.
const char* const kShouldPaths[ControlCenterApp::kNumShould] = {
    "ControlCenter/ShouldBackup",  "ControlCenter/ShouldRestore",          "ControlCenter/ShouldInstall",
    "ControlCenter/ShouldBurnROM", "ControlCenter/ShouldDoFactoryRestore", "ControlCenter/ShouldSetName",
};

// The parameters the application listens to, after the six expressions.
const ControlCenterApp::Bound kSinkOrder[] = {
    ControlCenterApp::kActiveTab,     ControlCenterApp::kROMTarget,     ControlCenterApp::kTriggerRestore,
    ControlCenterApp::kTriggerBackup, ControlCenterApp::kChoosePathOK,  ControlCenterApp::kSelectTalvoOK,
    ControlCenterApp::kSelectedRow,   ControlCenterApp::kNumTalvoes,    ControlCenterApp::kInstallReboot,
    ControlCenterApp::kBackupRestorePath,
};

// The new parameter is meant to go straight to Domain::AddParameter; the pointer that call returns
// is the one kept in mBound.
[[nodiscard]] StringParameter* NewTextParameter(const char* name, const char* text, unsigned long capacity)
{
    auto* parameter = new StringParameter();
    parameter->SetNameRef(name);
    parameter->Initialize(text, capacity);
    return parameter;
}

} // namespace

ControlCenterApp::ControlCenterApp() : ControlCenterApp(std::make_unique<TalvoZNDevice>()) {}

// The device must not be null, since mDevice is bound by dereferencing it. This also relies on
// mOwnedDevice being declared before mDevice in the class: members are initialized in declaration
// order, and the argument has already been moved from.
ControlCenterApp::ControlCenterApp(std::unique_ptr<TalvoZNDevice> device)
    : mOwnedDevice(std::move(device)), mDevice(*mOwnedDevice)
{
}

ControlCenterApp::~ControlCenterApp()
{
    mQuestions.CloseAll();
    for (WindowRef window : mModelessWindows)
        debugIfRefused(ReleaseWindow(window), "ReleaseWindow");
    // The image readers of the firmwares are over this memory.
    delete[] mFirmwarePayload;
    // A start that failed before Shutdown still gives up its claim.
    gTalvoDeviceManager.Terminate();
}

// Has to run after the engine description is loaded, which supplies the set and the NotBusy
// expression, and before BindEngine, which expects the text parameters to be in mBound already.
void ControlCenterApp::AddOwnParameters()
{
    Morvex::LogicEngine::Domain* domain = mEngine->GetDomain(kOwnDomain);
    Morvex::LogicEngine::Set* set = domain ? domain->GetSet(kOwnSet) : nullptr;
    if (!set) {
        // Without the description there is nowhere to put them; boot-up
        // ends with false anyway.
        debug("ControlCenterApp: no set %s/%s for the application's parameters\n", kOwnDomain, kOwnSet);
        // On this path mROMTargetPatches and the four text entries of mBound stay null, and
        // mAppVersion stays empty.
        return;
    }
    mROMTargetPatches = new RepoParameter(this);
    mROMTargetPatches->SetNameRef("ROMTargetPatchSelect");
    mROMTargetPatches->Initialize(0, 127, 0, 0, nullptr, 1);
    domain->AddParameter(set, mROMTargetPatches);
    mROMTargetPatches->SetEnabledExpression(mEngine->GetExpression("ControlCenter/NotBusy"));

    mBound[kInstallText] = domain->AddParameter(set, NewTextParameter("InstallText", "", 128));
    mBound[kInstallTextUserVersion] = domain->AddParameter(set, NewTextParameter("InstallTextUserVersion", "", 64));
    mBound[kInstallTextTCCVersion] = domain->AddParameter(set, NewTextParameter("InstallTextTCCVersion", "", 64));

    // The bundle's version, at most 47 characters.
    mAppVersion[0] = 0;
    CFStringRef key = ccwindows::NewString("CFBundleVersion");
    // A value from a Core Foundation Get function is not owned by the caller, so only the key is
    // released. The result is null when the bundle has no such entry, and the version then stays
    // empty.
    CFTypeRef version = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), key);
    CFRelease(key);
    if (version && CFGetTypeID(version) == CFStringGetTypeID())
        debugIfFailed(CFStringGetCString(static_cast<CFStringRef>(version), mAppVersion, sizeof mAppVersion,
                           kCFStringEncodingMacRoman), "CFStringGetCString");
    char line[256];
    std::snprintf(line, sizeof line, "Version %s\n%s", mAppVersion, kCopyright);
    mBound[kVersionText] = domain->AddParameter(set, NewTextParameter("VersionText", line, 256));
}

void ControlCenterApp::BindEngine()
{
    // Null paths are skipped rather than looked up, so the text parameters that AddOwnParameters
    // stored are not overwritten.
    for (int i = 0; i < kNumBound; ++i)
        if (kBoundPaths[i])
            mBound[i] = mEngine->GetParameter(kBoundPaths[i]);
    for (int i = 0; i < kNumShould; ++i)
        mShould[i] = mEngine->GetExpression(kShouldPaths[i]);
    // No listener is added for this one; IsNotBusyAndBooted reads its last result when asked.
    mNotBusyOrNoTalvo = mEngine->GetExpression("ControlCenter/NotBusyOrNoTalvo");
    for (Expression* should : mShould)
        if (should)
            should->AddSink(this, 0, nullptr);
    // Busy and Progress are not in kSinkOrder, so this loop does not make the application listen
    // to the values it sets itself.
    for (Bound which : kSinkOrder)
        if (mBound[which])
            mBound[which]->AddSink(this, 0, nullptr);
}

// The caller deletes the returned reader, but the bytes under it belong to mFirmwarePayload and
// outlive it. On each failure the result is null and no buffer is kept.
Morvex::IO::IFF* ControlCenterApp::ReadFirmwarePayload()
{
    // The conversion is limited to 1024; the 16 extra bytes take "/firmware.bin", which is 13
    // characters and a terminator.
    char path[1024 + 16];
    if (!Morvex::IO::Path::ConvertToNativePath(path, "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/", 1024))
        return nullptr;
    std::strcat(path, "/firmware.bin");
    const size_t size = Morvex::IO::File::GetSize(path);
    if (size == 0)
        return nullptr;
    Morvex::IO::File file;
    if (!file.Open(path, Morvex::IO::File::kModeRead))
        return nullptr;
    mFirmwarePayload = new uint8_t[size];
    if (file.Read(mFirmwarePayload, size) != size) {
        debug("ControlCenterApp: firmware payload %s could not be read whole\n", path);
        delete[] mFirmwarePayload;
        // The destructor deletes this pointer as well, so it must not keep the freed address.
        mFirmwarePayload = nullptr;
        return nullptr;
    }
    return new Morvex::IO::IFF(mFirmwarePayload, size);
}

bool ControlCenterApp::Bootup(bool createWindow)
{
    mEngine = new Morvex::LogicEngine::Core();
    mMainWindow = new ControlCenterWindow(this, mEngine);
    bool ok = Morvex::Application::Bootup(createWindow);
    if (ok) {
        mEngine->Init(kNamePoolSize);
        Morvex::IO::Resource engine("XML/Engine.xml");
        ok = mEngine->LoadFromXML(engine);
    }
    // Called even when the description failed to load; a missing set is then logged and ok remains
    // false.
    AddOwnParameters();
    if (ok) {
        Morvex::IO::Resource editor("XML/Editor.xml");
        ok = mMainWindow->LoadFromXML(editor);
    }
    BindEngine();
    // Starting from zero makes the first rescan see a change: with two devices attached, 2 differs
    // from 0 and the rows are filled.
    mNumDevices = 0;
    mFirstIdleDone = false;

    // A payload failure ends the boot here, before the device is initialized or the registry
    // claimed. A failed description does not: it only carries ok as false past the chooser and the
    // claim to the final return.
    Morvex::IO::IFF* payload = ReadFirmwarePayload();
    if (!payload) {
        DisplayErrorMessage("Could not open firmware payload",
                            "The firmware payload was not found on your computer.\nPlease reinstall Talvo ZN "
                            "Software Suite and contact Morvex support should the problem persist.",
                            false);
        return false;
    }
    if (!TalvoZNDevice::OpenFirmware(payload, mFirmwares)) {
        DisplayErrorMessage("Corrupt firmware payload",
                            "Some files could not be read.\nPlease reinstall Talvo ZN Software Suite and contact "
                            "Morvex support should the problem persist.",
                            false);
        delete payload;
        return false;
    }
    mDevice.Initialize();
    mDevice.SetListener(this);
    if (ok) {
        // The window opens on the chooser, filled from the devices present:
        // the confirm needs a chosen row, and no other page can reach one.
        ShowChooserScreen();
        if (RescanDevices() > 0)
            SetInfoBoxTalvo(0);
        // mAppVersion was filled by AddOwnParameters, so the claim cannot move ahead of it. A
        // refused claim makes the whole boot return false.
        ok = gTalvoDeviceManager.Initialize("Talvo Control Center", mAppVersion);
        if (!ok)
            DisplayErrorMessage("Device not available",
                                "Talvo ZN is in use by the Talvo Control Plug-In.\nPlease close the Talvo Control "
                                "Plug-In and restart the Talvo Control Center.",
                                false);
    }
    // Only the reader object goes; its bytes must remain because mFirmwares still refers to them.
    delete payload;
    return ok;
}

bool ControlCenterApp::Shutdown()
{
    // A synthesizer left in its update mode would stay there, its pending
    // settings unwritten, until it is switched off: quitting restarts it
    // into normal operation (which writes pending settings first). No
    // progress sheet: the window is going.
    if (mDevice.IsReady())
        mDevice.Reboot();
    mQuestions.CloseAll(); // their sheets go with the window
    // The result is held back so that the registry claim is given up even when the base class
    // reports failure.
    const bool ok = Morvex::Application::Shutdown();
    // The process-wide registry gives up this application's claim: another
    // program (or this one started again) may own the synthesizers.
    gTalvoDeviceManager.Terminate();
    return ok;
}

// A missing Busy parameter counts as not busy, and SetBusy then has no effect.
bool ControlCenterApp::IsBusy() const { return mBound[kBusy] && mBound[kBusy]->GetValue(0) != 0; }

void ControlCenterApp::SetBusy(bool busy)
{
    if (mBound[kBusy])
        mBound[kBusy]->SetValue(0, busy ? 1 : 0, 0);
}

// Reads the result of the last evaluation without starting a new one. A missing expression gives
// false, so false here does not prove that IsBusy is true.
bool ControlCenterApp::IsNotBusyAndBooted() const
{
    return mNotBusyOrNoTalvo && mNotBusyOrNoTalvo->GetLastResult(0) == 1;
}

void ControlCenterApp::TriggerSuperSecretInstallMode()
{
    DisplaySuperSecretText();
    mSuperSecretInstallMode = true;
}

// Returns the whole two-line text of VersionText, not the bare number in mAppVersion, and an empty
// string before Bootup has made the engine.
const char* ControlCenterApp::GetAppVersion() const
{
    Parameter* version = mEngine ? mEngine->GetParameter("ControlCenter/TalvoZN/VersionText") : nullptr;
    return version ? version->GetValueText(0) : "";
}

void ControlCenterApp::DisplayProgress(double percent, double secondsLeft)
{
    // The window is redrawn and answers while a long transfer runs.
    EventRef event = nullptr;
    // Takes events of every type without waiting until the queue is empty. Their handlers run
    // inside this call, so application code can be entered in the middle of a transfer. Each event
    // is removed from the queue and so has to be released here.
    while (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr && event) {
        debugIfRefused(SendEventToEventTarget(event, GetEventDispatcherTarget()), "SendEventToEventTarget");
        ReleaseEvent(event);
        event = nullptr;
    }
    // Stored after the loop, so a handler run above still sees the previous report: going from 40
    // to 41.9, it reads 40, and GetProgressLevel gives 41 only afterwards.
    mProgressLevel = percent;
    mProgressTotal = secondsLeft;
}

// A null argument leaves that text as it stands, so the headline and the details can be changed
// separately.
void ControlCenterApp::DisplayProgressText(const char* headline, const char* details)
{
    if (headline)
        mProgressWindow.SetHeadline(headline);
    if (details)
        mProgressWindow.SetDetails(details);
}

// The patch list's bank number is one above the device's, so bank 0 selects 1. The list is null
// when AddOwnParameters found no set.
void ControlCenterApp::DisplayROMBank(int bank)
{
    if (mROMTargetPatches)
        mROMTargetPatches->SetBank(bank + 1);
}
